/* Times whole runs of commands: runs each one ROUNDS times in turn (after one
   warm-up run of each), in the current directory with standard output and
   standard error going to /dev/null, and prints per command its median wall
   time in microseconds and its peak resident set in KiB, taken from the rusage
   of the finished child.
   Usage: measure ROUNDS -- COMMAND [ARG...] [-- COMMAND [ARG...]]... */
/* C11 with POSIX.1-2008 (clock_gettime, posix_spawn), and wait4 for the
   rusage of one child, which POSIX lacks. */
#define _POSIX_C_SOURCE 200809L
#define _DEFAULT_SOURCE

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

enum { kMaxCommands = 16 };

struct Command {
  char** argv; /* NULL-terminated, pointing into main's argv */
  double* wallMicros;
  long peakKib;
};

/* Runs `command` once; returns its wall time in microseconds, or exits on failure. */
static double runOnce(struct Command* command) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid;
  int error = posix_spawn(&pid, command->argv[0], &actions, NULL, command->argv, environ);
  if (error != 0) {
    fprintf(stderr, "measure: cannot run %s: %s\n", command->argv[0], strerror(error));
    exit(1);
  }
  int status;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) < 0) {
    perror("measure: wait4");
    exit(1);
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "measure: %s failed (wait status %d); run it again for its messages\n",
            command->argv[0], status);
    exit(1);
  }
  if (usage.ru_maxrss > command->peakKib) command->peakKib = usage.ru_maxrss;
  return (double)(end.tv_sec - start.tv_sec) * 1e6 + (double)(end.tv_nsec - start.tv_nsec) / 1e3;
}

static int compareDoubles(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double median(double* values, int count) {
  qsort(values, (size_t)count, sizeof *values, compareDoubles);
  return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 0;
  if (rounds <= 0 || argc < 4 || strcmp(argv[2], "--") != 0) {
    fprintf(stderr, "usage: measure ROUNDS -- COMMAND [ARG...] [-- COMMAND [ARG...]]...\n");
    return 2;
  }
  struct Command commands[kMaxCommands];
  int count = 0;
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--") != 0) continue;
    argv[i] = NULL; /* ends the previous command's words */
    if (i + 1 >= argc || count == kMaxCommands) continue;
    commands[count].argv = argv + i + 1;
    commands[count].wallMicros = calloc((size_t)rounds, sizeof(double));
    commands[count].peakKib = 0;
    ++count;
  }
  for (int c = 0; c < count; ++c) runOnce(&commands[c]);
  for (int round = 0; round < rounds; ++round) {
    for (int c = 0; c < count; ++c) commands[c].wallMicros[round] = runOnce(&commands[c]);
  }
  for (int c = 0; c < count; ++c) {
    printf("%.1f %ld\n", median(commands[c].wallMicros, rounds), commands[c].peakKib);
  }
  return 0;
}
