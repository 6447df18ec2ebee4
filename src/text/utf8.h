#pragma once
// UTF-8 checks and conversions shared by the split engine, the update check and the shell.
#include <string>
#include <string_view>

namespace kestrune {

// Whether `bytes` are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Appends code point `cp` (at most U+10FFFF, not a surrogate) encoded as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// `bytes` as UTF-8 text with every ill-formed sequence (each maximal subpart of a valid
// sequence, or a lone byte) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace kestrune
