#pragma once
#include <cstdint>

namespace kestrune {

// Counts the lines of the file open at `fd`, reading it to its end: every LF ends a line, and a
// last line without one counts too. A failed read counts as one more line and ends the count,
// which is only an estimate.
std::uint64_t count_lines(int fd);

}  // namespace kestrune
