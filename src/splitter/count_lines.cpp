#include "splitter/count_lines.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "splitter/io_buffer.h"

namespace kestrune {

std::uint64_t count_lines(int fd) {
  std::array<char, IO_BUFFER_SIZE> buffer;
  std::uint64_t line_ends = 0;
  bool open_line = false;  // bytes read since the last LF
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return line_ends + 1;
    }
    if (n == 0) break;
    line_ends += static_cast<std::uint64_t>(std::count(buffer.data(), buffer.data() + n, '\n'));
    open_line = buffer[static_cast<std::size_t>(n) - 1] != '\n';
  }
  return line_ends + (open_line ? 1 : 0);
}

}  // namespace kestrune
