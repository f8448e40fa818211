/* Runs one command under a memory limit for bench/limits.sh: in the current
   directory, standard output to /dev/null, standard error to ERRFILE; with
   KIND "v" or "d" under RLIMIT_AS or RLIMIT_DATA of BYTES, with "group" in
   the control group whose cgroup.procs file is PROCS (the child writes its
   own pid there before exec, so the group holds nothing but the command),
   with "none" as it is. Prints how the command ended, "exit N" or
   "signal N", and its peak resident set in KiB from the rusage of the
   finished child.
   Usage: limits_run KIND BYTES|PROCS ERRFILE -- COMMAND [ARG...] */
/* C11 with POSIX.1-2008, and wait4 for the rusage of one child, which POSIX lacks. */
#define _POSIX_C_SOURCE 200809L
#define _DEFAULT_SOURCE

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

/* Writes `text` whole to the file at `path`; returns whether it could. */
static int writeFile(const char* path, const char* text) {
  int fd = open(path, O_WRONLY);
  if (fd < 0) return 0;
  size_t length = strlen(text);
  int written = write(fd, text, length) == (ssize_t)length;
  return close(fd) == 0 && written;
}

int main(int argc, char** argv) {
  if (argc < 6 || strcmp(argv[4], "--") != 0) {
    fprintf(stderr, "usage: limits_run v|d|group|none BYTES|PROCS ERRFILE -- COMMAND [ARG...]\n");
    return 2;
  }
  const char* kind = argv[1];
  pid_t pid = fork();
  if (pid < 0) {
    perror("limits_run: fork");
    return 1;
  }
  if (pid == 0) {
    int out = open("/dev/null", O_WRONLY);
    int err = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    if (strcmp(kind, "group") == 0) {
      char self[32];
      snprintf(self, sizeof self, "%ld\n", (long)getpid());
      if (!writeFile(argv[2], self)) {
        perror("limits_run: joining the group");
        _exit(126);
      }
    } else if (strcmp(kind, "v") == 0 || strcmp(kind, "d") == 0) {
      rlim_t bytes = (rlim_t)strtoull(argv[2], NULL, 10);
      struct rlimit limit = {bytes, bytes};
      if (setrlimit(kind[0] == 'v' ? RLIMIT_AS : RLIMIT_DATA, &limit) != 0) {
        perror("limits_run: setrlimit");
        _exit(126);
      }
    }
    execv(argv[5], argv + 5);
    perror("limits_run: exec");
    _exit(127);
  }
  int status;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) < 0) {
    perror("limits_run: wait4");
    return 1;
  }
  if (WIFSIGNALED(status)) {
    printf("signal %d %ld\n", WTERMSIG(status), usage.ru_maxrss);
  } else {
    printf("exit %d %ld\n", WEXITSTATUS(status), usage.ru_maxrss);
  }
  return 0;
}
