#pragma once
#include <cstdint>

namespace kestrune {

struct LineCount {
  std::uint64_t lines = 0;  // every LF ends a line, and a last line without one counts too
  std::uint64_t bytes = 0;  // all the bytes read, so a later pass can tell whether it read the same
};

// Counts the lines of the file open at `fd`, reading it from where it stands to its end. A
// failed read throws std::system_error with the system's error code: a count cut short would
// split the file by a wrong estimate without anyone knowing.
LineCount count_lines(int fd);

}  // namespace kestrune
