#include "splitter/count_lines.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "splitter/io_buffer.h"

namespace kestrune {

std::uint64_t count_lines(int fd) {
  alignas(64) std::array<char, IO_BUFFER_SIZE> buffer;
  std::uint64_t line_ends = 0;
  bool open_line = false;  // bytes read since the last LF
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return line_ends + 1;
    }
    if (n == 0) break;
    const char* const end = buffer.data() + n;
    for (const char* p = buffer.data(); (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))));) {
      ++line_ends;
      ++p;
    }
    open_line = buffer[static_cast<std::size_t>(n) - 1] != '\n';
  }
  return line_ends + (open_line ? 1 : 0);
}

}  // namespace kestrune
