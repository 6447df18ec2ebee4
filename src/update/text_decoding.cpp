/*
 * Turns reply bytes into UTF-8: decode_reply_text picks an Encoding from the Content-Type charset,
 * else the UTF-8 encoding, and decode_text lets a byte-order mark override that choice before
 * decode_without_bom dispatches on the encoding's name. UTF-8, UTF-16, x-user-defined and
 * replacement are decoded here; any other encoding goes to iconv under its iconv_name, with
 * IconvHandle closing the converter on every exit path, including a throw.
 */
#include "update/text_decoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "text/utf8.h"
#include "update/media_type.h"

namespace kestrune::update {
namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// The standard's UTF-16 decoder: unpaired surrogates and a trailing odd byte become U+FFFD.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  // An odd trailing byte is left out of the units and reported once at the end.
  const std::size_t units = bytes.size() / 2;
  char32_t pending_high = 0;
  for (std::size_t u = 0; u < units; ++u) {
    // Example, little-endian bytes 3D D8 give the unit 0xD83D.
    char32_t unit = big_endian ? (p[2 * u] << 8) | p[2 * u + 1] : (p[2 * u + 1] << 8) | p[2 * u];
    // A high surrogate not followed by a low one yields U+FFFD, and the current unit is then
    // decoded normally, not dropped.
    if (pending_high) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((pending_high - 0xD800) << 10) + (unit - 0xDC00));
        pending_high = 0;
        continue;
      }
      out += REPLACEMENT_CHARACTER;
      pending_high = 0;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      pending_high = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += REPLACEMENT_CHARACTER;
    } else {
      append_utf8(out, unit);
    }
  }
  // A dangling high surrogate and an odd byte together still add only one U+FFFD.
  if (pending_high || bytes.size() % 2 != 0) out += REPLACEMENT_CHARACTER;
  return out;
}

// Bytes 80..FF stand for the private-use characters U+F780..U+F7FF.
std::string decode_x_user_defined(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    // Example: 0x80 becomes U+F780 and 0xFF becomes U+F7FF.
    append_utf8(out, byte < 0x80 ? byte : 0xF780 + byte - 0x80);
  }
  return out;
}

class IconvHandle {
 public:
  explicit IconvHandle(std::string_view from) : cd_(iconv_open("UTF-8", std::string(from).c_str())) {
    // iconv_open signals failure with (iconv_t)-1 and sets errno.
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      throw std::runtime_error("Failed to open iconv for " + std::string(from) + ": " + std::strerror(errno));
    }
  }
  ~IconvHandle() { iconv_close(cd_); }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Legacy encodings through glibc's iconv. A byte iconv rejects becomes U+FFFD and decoding goes
// on with the next byte; an incomplete sequence at the end becomes one U+FFFD.
std::string decode_with_iconv(std::string_view bytes, std::string_view iconv_name) {
  IconvHandle converter(iconv_name);
  std::string out;
  char buffer[8192];
  char* in = const_cast<char*>(bytes.data());  // iconv's interface; it does not write here
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* out_ptr = buffer;
    std::size_t out_left = sizeof buffer;
    std::size_t rc = iconv(converter.get(), &in, &in_left, &out_ptr, &out_left);
    // errno is taken right after the failing call, before append could change it.
    int error = rc == static_cast<std::size_t>(-1) ? errno : 0;
    out.append(buffer, static_cast<std::size_t>(out_ptr - buffer));
    // E2BIG only means the buffer filled; its output was just appended, so the loop goes on with a
    // fresh buffer.
    if (error == 0 || error == E2BIG) continue;
    if (error == EILSEQ) {
      out += REPLACEMENT_CHARACTER;
      // The rejected byte is passed over so that conversion resumes at the next one.
      ++in;
      --in_left;
    } else if (error == EINVAL) {
      out += REPLACEMENT_CHARACTER;
      // EINVAL is an incomplete sequence at the end of the input; one U+FFFD ends decoding.
      in_left = 0;
    } else {
      throw std::runtime_error(std::string("Failed to decode with iconv: ") + std::strerror(error));
    }
  }
  // Stateful encodings (ISO-2022-JP) may still hold output back.
  char* out_ptr = buffer;
  std::size_t out_left = sizeof buffer;
  // A call with null input makes iconv write any pending output and the reset sequence.
  iconv(converter.get(), nullptr, nullptr, &out_ptr, &out_left);
  out.append(buffer, static_cast<std::size_t>(out_ptr - buffer));
  return out;
}

std::string decode_without_bom(std::string_view bytes, const Encoding& encoding) {
  if (encoding.name == "UTF-8") return utf8_lossy(bytes);
  if (encoding.name == "UTF-16LE") return decode_utf16(bytes, false);
  if (encoding.name == "UTF-16BE") return decode_utf16(bytes, true);
  if (encoding.name == "x-user-defined") return decode_x_user_defined(bytes);
  // Any non-empty input, whatever its length, becomes exactly one U+FFFD.
  if (encoding.name == "replacement") return bytes.empty() ? "" : std::string(REPLACEMENT_CHARACTER);
  return decode_with_iconv(bytes, encoding.iconv_name);
}

}  // namespace

std::string decode_text(std::string_view bytes, const Encoding& fallback) {
  // The marks are tried before the fallback; each mark is removed before its bytes are decoded.
  if (bytes.starts_with("\xEF\xBB\xBF")) return utf8_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
  return decode_without_bom(bytes, fallback);
}

std::string decode_reply_text(const std::optional<std::string_view>& content_type, std::string_view body) {
  const Encoding* encoding = nullptr;
  if (content_type) {
    if (std::optional<std::string> label = media_type_charset(*content_type)) {
      encoding = encoding_for_label(*label);
    }
  }
  return decode_text(body, encoding ? *encoding : utf8_encoding());
}

}  // namespace kestrune::update
