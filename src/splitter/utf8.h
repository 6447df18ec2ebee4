#pragma once
#include <string>
#include <string_view>

namespace kestrune {

// Whether `bytes` are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text with every ill-formed sequence (each maximal subpart of a valid
// sequence, or a lone byte) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace kestrune
