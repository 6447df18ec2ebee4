/* The write half of the I/O floor: copies a file with 8192-byte reads and writes, as the
 * split's second pass reads the input and writes the parts. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { BLOCK_SIZE = 8192 };

static int fail(const char *step, const char *path) {
  fprintf(stderr, "floor_copy: cannot %s %s: %s\n", step, path, strerror(errno));
  return 1;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fputs("usage: floor_copy INPUT OUTPUT\n", stderr);
    return 2;
  }
  int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail("open", argv[1]);
  int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return fail("create", argv[2]);
  static char block[BLOCK_SIZE];
  for (;;) {
    ssize_t n = read(in, block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("read", argv[1]);
    }
    if (n == 0) break;
    for (const char *p = block; n > 0;) {
      ssize_t w = write(out, p, (size_t)n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail("write", argv[2]);
      }
      p += w;
      n -= w;
    }
  }
  close(in);
  if (close(out) != 0) return fail("close", argv[2]);
  return 0;
}
