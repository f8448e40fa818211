/* The benchmarks' floor: the least a program of this kind must do. It reads
   ./input.txt whole, twice (as the solver does once per part), with read(2)
   into one buffer, and writes 15 short lines with one write(2) each. Built as
   an ordinary dynamically linked C program. */
#define _POSIX_C_SOURCE 200809L

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kLines = 15 };

/* Reads all of ./input.txt into `*buffer`, which grows to the file's size;
   exits with status 2 when the file can't be opened or read. */
static void readWhole(char** buffer, size_t* capacity) {
  int fd = open("input.txt", O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) < 0) exit(2);
  size_t size = (size_t)status.st_size + 1; /* + 1: the read that finds the end */
  if (size > *capacity) {
    free(*buffer);
    *buffer = malloc(size);
    if (*buffer == NULL) exit(2);
    *capacity = size;
  }
  size_t used = 0;
  ssize_t got = 0;
  while (used < *capacity && (got = read(fd, *buffer + used, *capacity - used)) > 0) {
    used += (size_t)got;
  }
  if (got < 0) exit(2);
  close(fd);
}

int main(void) {
  char* buffer = NULL;
  size_t capacity = 0;
  readWhole(&buffer, &capacity);
  readWhole(&buffer, &capacity);
  static const char kLine[] = "--- a short line ---\n";
  for (int i = 0; i < kLines; ++i) {
    if (write(STDOUT_FILENO, kLine, strlen(kLine)) < 0) return 2;
  }
  free(buffer);
  return 0;
}
