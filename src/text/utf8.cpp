/*
 * Validates, repairs and writes UTF-8 byte by byte. One helper classifies the sequence at a
 * position by its lead byte and by the allowed range of its second byte. The validity check and
 * the lossy conversion both step through the text with it, and the conversion replaces each
 * ill-formed stretch with U+FFFD.
 */
#include "text/utf8.h"

#include <cstddef>

namespace kestrune {
namespace {

// Length of the well-formed sequence at `at`, or 0 when it is ill-formed; `bad` then receives
// how many bytes form the maximal subpart to replace (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t at, std::size_t& bad) {
  // Reads go through unsigned char so that bytes from 0x80 up compare as the values below; callers
  // keep `at` below s.size().
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  bad = 1;
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // After E0 only A0..BF may follow, which excludes overlong forms; after ED only 80..9F may
    // follow, which excludes the surrogates U+D800..DFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // Starting F0 at 90 excludes overlong four-byte forms, and capping F4 at 8F stops at U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= s.size()) return 0;
    const unsigned char c = byte(at + i);
    const bool fits = i == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
    if (!fits) return 0;
    // For E2 82 at the end of the text, 82 fits and bad becomes 2; the missing third byte then
    // returns 0, so one U+FFFD replaces both bytes.
    bad = i + 1;
  }
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t bad;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = sequence_length(bytes, at, bad);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // For example, U+20AC: 0x20AC >> 12 is 2, (0x20AC >> 6) & 0x3F is 2, and 0x20AC & 0x3F is
    // 0x2C, giving E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t bad;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = sequence_length(bytes, at, bad);
    if (length == 0) {
      // For E0 80 the second byte is outside A0..BF, so bad stays 1: E0 gets one replacement and
      // the lone 80 gets another on the next step.
      text += "\xEF\xBF\xBD";
      at += bad;
    } else {
      text.append(bytes.substr(at, length));
      at += length;
    }
  }
  return text;
}

}  // namespace kestrune
