#pragma once
// Byte classes and searches shared by the reader's general path and its fast lane.
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrune::xml_bytes {

inline const char* find_byte(const char* from, const char* to, char byte) {
  return static_cast<const char*>(std::memchr(from, byte, static_cast<std::size_t>(to - from)));
}

// Bytes that end the name of a start tag, an empty-element tag or a declaration.
inline bool is_name_end(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Bytes trimmed from the end of an end tag's name.
inline bool is_end_tag_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Length of the name that begins `content` of `size` bytes: up to its first name end.
inline std::size_t name_length(const char* content, std::size_t size) {
  std::size_t n = 0;
  while (n < size && !is_name_end(content[n])) ++n;
  return n;
}

// The same for content whose buffer can be read 16 bytes from its start: the first 16 bytes,
// which hold most names whole, are looked at in one go.
inline std::size_t name_length_padded(const char* content, std::size_t size) {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(content));
  const __m128i ends = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))),
      _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))));
  const auto hits = static_cast<unsigned>(_mm_movemask_epi8(ends));
  if (hits) {
    const auto first = static_cast<std::size_t>(__builtin_ctz(hits));
    return first < size ? first : size;
  }
  if (size <= 16) return size;
  return 16 + name_length(content + 16, size - 16);
#else
  return name_length(content, size);
#endif
}

}  // namespace kestrune::xml_bytes
