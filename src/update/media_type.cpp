/*
 * Extracts the charset parameter from a Content-Type value. The whole value is first checked to be
 * tab or printable ASCII. A cursor-based parser then walks type "/" subtype and each ";
 * name=value" parameter, keeping the first charset it meets. Any syntax error anywhere, even after
 * a charset was found, makes the result null.
 */
#include "update/media_type.h"

#include <cstring>

namespace kestrune::update {
namespace {

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr would match the string's terminating zero for '\0', so the zero byte is excluded first.
  return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

class MediaTypeParser {
 public:
  explicit MediaTypeParser(std::string_view text) : text_(text) {}

  // False when the text is not a media type.
  bool parse_charset(std::optional<std::string>& charset) {
    // Spaces and tabs may come before the type, before each ";" and before each name, but not
    // around "/" or "=": "text/html; charset = utf-8" fails.
    skip_space();
    if (token().empty() || !consume('/') || token().empty()) return false;
    for (;;) {
      skip_space();
      if (at_end()) return true;
      // A trailing ";" fails as well, because the empty name after it is rejected.
      if (!consume(';')) return false;
      skip_space();
      std::string_view name = token();
      if (name.empty() || !consume('=')) return false;
      std::optional<std::string> value = parameter_value();
      if (!value) return false;
      // The first charset wins; later ones are still parsed and must be well formed.
      if (!charset && equals_ignoring_case(name, "charset")) charset = std::move(value);
    }
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;

  bool at_end() const { return pos_ >= text_.size(); }

  void skip_space() {
    while (!at_end() && is_space(text_[pos_])) ++pos_;
  }

  bool consume(char c) {
    if (at_end() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  std::string_view token() {
    std::size_t start = pos_;
    while (!at_end() && is_token_char(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  std::optional<std::string> parameter_value() {
    if (!consume('"')) {
      std::string_view value = token();
      if (value.empty()) return std::nullopt;
      return std::string(value);
    }
    std::string value;
    while (!at_end()) {
      char c = text_[pos_++];
      if (c == '"') return value;
      // A backslash takes the next byte literally, so the quoted text a\"b yields a"b; a backslash
      // at the very end fails.
      if (c == '\\') {
        if (at_end()) return std::nullopt;
        c = text_[pos_++];
      }
      value += c;
    }
    return std::nullopt;  // unterminated quoted string
  }
};

bool is_visible_ascii_or_space(std::string_view text) {
  for (char c : text) {
    // The cast keeps bytes from 0x80 up, which are negative as a signed char, out of the accepted
    // range.
    auto byte = static_cast<unsigned char>(c);
    if (!(byte == '\t' || (byte >= 0x20 && byte < 0x7F))) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> media_type_charset(std::string_view content_type) {
  if (!is_visible_ascii_or_space(content_type)) return std::nullopt;
  std::optional<std::string> charset;
  if (!MediaTypeParser(content_type).parse_charset(charset)) return std::nullopt;
  return charset;
}

}  // namespace kestrune::update
