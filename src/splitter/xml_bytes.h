#pragma once
// Byte classes and searches shared by the reader's general path and its fast lane.
#include <cstring>

namespace kestrune::xml_bytes {

inline const char* find_byte(const char* from, const char* to, char byte) {
  return static_cast<const char*>(std::memchr(from, byte, static_cast<std::size_t>(to - from)));
}

// Bytes that end the name of a start tag, an empty-element tag or a declaration.
inline bool is_name_end(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Bytes trimmed from the end of an end tag's name.
inline bool is_end_tag_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace kestrune::xml_bytes
