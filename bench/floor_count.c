/* The read half of the I/O floor: reads a file in 8192-byte blocks and counts its LF bytes,
 * as the split's first pass must. Prints the count. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { BLOCK_SIZE = 8192 };

int main(int argc, char **argv) {
  if (argc != 2) {
    fputs("usage: floor_count FILE\n", stderr);
    return 2;
  }
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "floor_count: cannot open %s: %s\n", argv[1], strerror(errno));
    return 1;
  }
  static char block[BLOCK_SIZE];
  unsigned long long lines = 0;
  for (;;) {
    ssize_t n = read(fd, block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      fprintf(stderr, "floor_count: cannot read %s: %s\n", argv[1], strerror(errno));
      return 1;
    }
    if (n == 0) break;
    const char *p = block, *end = block + n;
    while ((p = memchr(p, '\n', (size_t)(end - p))) != NULL) {
      ++lines;
      ++p;
    }
  }
  close(fd);
  printf("%llu\n", lines);
  return 0;
}
