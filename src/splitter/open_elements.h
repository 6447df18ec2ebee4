#pragma once
// The names of the open elements, innermost last, which every end tag is matched against.
// Nearly all names are short: one of up to KEY_SIZE bytes is kept as a zero-padded key, so that
// matching an end tag takes one 16-byte comparison and no call; longer names go to a side store.
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "splitter/xml_bytes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrune {

class OpenElements {
 public:
  static constexpr std::size_t KEY_SIZE = 16;

  bool empty() const { return entries_.empty(); }

  void push(std::string_view name) {
    Entry& entry = entries_.emplace_back();
    entry.length = name.size();
    entry.ends_in_end_tag_space = !name.empty() && xml_bytes::is_end_tag_space(name.back());
    if (name.size() > KEY_SIZE) {
      entry.long_start = long_names_.size();
      long_names_.append(name);
    } else if (!name.empty()) {
      std::memcpy(entry.key, name.data(), name.size());
    }
  }

  // The same as push for a name whose buffer can be read KEY_SIZE bytes from its start.
  void push_padded(const char* name, std::size_t length) {
    if (length > KEY_SIZE) return push({name, length});
    Entry& entry = entries_.emplace_back();
    entry.length = length;
    entry.ends_in_end_tag_space = length != 0 && xml_bytes::is_end_tag_space(name[length - 1]);
    store_key(entry.key, name, length);
  }

  // Whether the innermost open element has this name; there must be one.
  bool top_is(std::string_view name) const { return name == top(); }

  // The same as top_is for a name whose buffer can be read KEY_SIZE bytes from its start.
  bool top_is_padded(const char* name, std::size_t length) const {
    const Entry& entry = entries_.back();
    if (length != entry.length) return false;
    if (length > KEY_SIZE) return top_is({name, length});
#if defined(__SSE2__)
    // Compared in registers: a key stored and read back in halves would stall the load.
    const __m128i key = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(name)), keep_first(length));
    const __m128i open = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entry.key));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(key, open)) == 0xFFFF;
#else
    char key[KEY_SIZE];
    store_key(key, name, length);
    return std::memcmp(key, entry.key, KEY_SIZE) == 0;
#endif
  }

  // Whether the innermost open element's name ends in a byte that an end tag's name loses, so
  // that no end tag written as read can close it.
  bool top_ends_in_end_tag_space() const { return entries_.back().ends_in_end_tag_space; }

  std::string_view top() const {
    const Entry& entry = entries_.back();
    if (entry.length > KEY_SIZE) return std::string_view(long_names_).substr(entry.long_start);
    return {entry.key, entry.length};
  }

  void pop() {
    if (entries_.back().length > KEY_SIZE) long_names_.resize(entries_.back().long_start);
    entries_.pop_back();
  }

 private:
  struct Entry {
    char key[KEY_SIZE] = {};  // the name, zero-padded, when it fits
    std::size_t length = 0;
    bool ends_in_end_tag_space = false;
    std::size_t long_start = 0;  // where a longer name begins in long_names_
  };

  // The first `length` bytes of `name`, zero-padded to KEY_SIZE; reads KEY_SIZE bytes.
  static void store_key(char* key, const char* name, std::size_t length) {
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(key), _mm_and_si128(bytes, keep_first(length)));
#else
    std::memset(key, 0, KEY_SIZE);
    std::memcpy(key, name, length);
#endif
  }

#if defined(__SSE2__)
  static __m128i keep_first(std::size_t length) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(KEEP_FIRST + KEY_SIZE - length));
  }
#endif

  // KEY_SIZE bytes from KEEP_FIRST + KEY_SIZE - n select the first n bytes.
  static constexpr unsigned char KEEP_FIRST[2 * KEY_SIZE] = {
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};

  std::vector<Entry> entries_;
  std::string long_names_;
};

}  // namespace kestrune
