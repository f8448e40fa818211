/* The benchmarks' yardstick: the least a program of this kind must do. It
   opens and reads ./input.txt twice, as the solver does once per part, and
   writes a dozen lines. Built as an ordinary dynamically linked C program. */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

/* Returns the number of line feeds in ./input.txt, or -1 when it can't be read. */
static long countLines(void) {
  static char buffer[1 << 16];
  int fd = open("input.txt", O_RDONLY);
  if (fd < 0) return -1;
  long lines = 0;
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) {
    for (ssize_t i = 0; i < got; ++i) lines += buffer[i] == '\n';
  }
  close(fd);
  return got < 0 ? -1 : lines;
}

int main(void) {
  puts("--- baseline ---");
  for (int part = 1; part <= 2; ++part) {
    long lines = countLines();
    if (lines < 0) {
      perror("input.txt");
      return 2;
    }
    printf("* Part %d *\n", part);
    puts(" Goal: read the input.");
    puts(" Answer: how many lines does it hold?");
    printf("Read %ld lines in input\n", lines);
    printf("[Time taken: %s]\n", "0s");
    puts("");
  }
  return 0;
}
