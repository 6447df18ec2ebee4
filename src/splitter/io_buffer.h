#pragma once
#include <cstddef>

namespace kestrune {

// Size of every file buffer of a split: the input's read buffer in both passes and each
// part file's write buffer.
inline constexpr std::size_t IO_BUFFER_SIZE = 8192;

}  // namespace kestrune
