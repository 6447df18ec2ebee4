/*
 * Parses a reply text as JSON with one hand-written cursor: ReplyReader moves pos_ through text_
 * from left to right, and the first broken rule throws Rejected, which decode_response_data turns
 * into a ResponseRejection holding the reason and its offset. The top value must be an object or
 * an array; read_object and read_array both fill the three fields through read_field, while
 * members with other names go to skip_value, which checks their syntax without storing anything.
 * Escapes are decoded only in strings that are kept, and only those must pair their surrogate
 * escapes.
 */
#include "update/response_data.h"

#include <array>
#include <optional>
#include <vector>

#include "text/ascii.h"
#include "text/utf8.h"

namespace kestrune::update {
namespace {

// Thrown by reject and caught only in decode_response_data, so it never leaves this file.
struct Rejected {
  std::string reason;
};

// The order must match the Field values, since field_named and the missing-field check index this
// array by them.
constexpr std::array<std::string_view, 3> FIELD_NAMES = {"code", "data", "message"};
enum Field : std::size_t { CODE = 0, DATA = 1, MESSAGE = 2 };

// Only JSON's four whitespace bytes are skipped; a form feed between tokens is a syntax error.
bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// How a string's \u escapes are treated: the record's texts must hold whole characters, while
// strings that are only passed over need just be well-formed.
enum class Surrogates { MUST_PAIR, UNCHECKED };

// Single-use: text_ is a view, so the text must outlive the reader, and pos_ never moves back
// except to aim an error offset.
class ReplyReader {
 public:
  explicit ReplyReader(std::string_view text) : text_(text) {}

  ResponseData read_reply() {
    skip_whitespace();
    if (at_end()) reject("empty text");
    ResponseData record;
    // The scalar cases only choose a clearer message for a well-formed JSON value that is not a
    // container; reject never returns, so no case falls through.
    switch (text_[pos_]) {
      case '{':
        record = read_object();
        break;
      case '[':
        record = read_array();
        break;
      case '"':
      case '-':
      case 't':
      case 'f':
      case 'n':
        reject("the value is not an object or array");
      default:
        if (is_digit(text_[pos_])) reject("the value is not an object or array");
        reject("syntax error at the start");
    }
    skip_whitespace();
    if (!at_end()) reject("trailing characters");
    return record;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;

  // The offset is pos_ when rejecting, which is why some callers step pos_ back first.
  [[noreturn]] void reject(std::string reason) const { throw Rejected{reason + " at offset " + std::to_string(pos_)}; }

  bool at_end() const { return pos_ >= text_.size(); }

  // Peeks without advancing; the end of the text anywhere inside a value rejects here.
  char next_char() const {
    if (at_end()) reject("unexpected end of text");
    return text_[pos_];
  }

  void skip_whitespace() {
    while (pos_ < text_.size() && is_whitespace(text_[pos_])) ++pos_;
  }

  void expect(char wanted, const char* what) {
    skip_whitespace();
    if (next_char() != wanted) reject(std::string("expected ") + what);
    ++pos_;
  }

  ResponseData read_object() {
    ++pos_;  // the brace
    ResponseData record;
    // Indexed by Field; a repeated member is rejected rather than letting the last one win.
    std::array<bool, 3> seen{};
    skip_whitespace();
    if (next_char() == '}') {
      ++pos_;
    } else {
      for (;;) {
        skip_whitespace();
        if (next_char() != '"') reject("expected a member name");
        std::string name;
        read_string(&name, Surrogates::MUST_PAIR);
        expect(':', "':' after a member name");
        skip_whitespace();
        std::optional<Field> field = field_named(name);
        if (!field) {
          skip_value();
        } else {
          if (seen[*field]) reject("repeated field " + name);
          seen[*field] = true;
          read_field(*field, record);
        }
        skip_whitespace();
        // The separator is consumed before it is checked; a wrong one is rejected anyway.
        char c = next_char();
        ++pos_;
        if (c == '}') break;
        if (c != ',') reject("expected ',' or '}' in the object");
      }
    }
    // Also rejects "{}", reporting code as the missing field.
    for (std::size_t i = 0; i < seen.size(); ++i) {
      if (!seen[i]) reject("missing field " + std::string(FIELD_NAMES[i]));
    }
    return record;
  }

  ResponseData read_array() {
    ++pos_;  // the bracket
    ResponseData record;
    // Positional: code, then data, then message, with a comma before the second and third; "[1]"
    // is rejected at the second step as too few elements.
    for (Field field : {CODE, DATA, MESSAGE}) {
      skip_whitespace();
      if (next_char() == ']') reject("too few elements, three are expected");
      if (field != CODE) {
        if (next_char() != ',') reject("expected ',' in the array");
        ++pos_;
        skip_whitespace();
      }
      read_field(field, record);
      skip_whitespace();
    }
    char c = next_char();
    // A fourth element, as in [1,"a","b",2], is rejected here.
    if (c == ',') reject("trailing characters after the third element");
    if (c != ']') reject("expected ']' after the third element");
    ++pos_;
    return record;
  }

  static std::optional<Field> field_named(std::string_view name) {
    for (std::size_t i = 0; i < FIELD_NAMES.size(); ++i) {
      if (name == FIELD_NAMES[i]) return static_cast<Field>(i);
    }
    return std::nullopt;
  }

  void read_field(Field field, ResponseData& record) {
    switch (field) {
      case CODE:
        record.code = read_code();
        break;
      case DATA:
        record.data = read_text();
        break;
      case MESSAGE:
        record.message = read_text();
        break;
    }
  }

  // A plain unsigned integer 0..255: no sign, no leading zero, no fraction, no exponent.
  std::uint8_t read_code() {
    char c = next_char();
    if (c == '-') reject("code is negative");
    if (!is_digit(c)) reject("code is not a number");
    // Checking after each digit keeps value from overflowing: "255" gives 2, 25, 255, while "256"
    // is rejected at its 6.
    unsigned value = 0;
    if (c == '0') {
      ++pos_;
      // "0" alone is 0; "07" is rejected.
      if (!at_end() && is_digit(text_[pos_])) reject("code has a leading zero");
    } else {
      while (!at_end() && is_digit(text_[pos_])) {
        value = value * 10 + static_cast<unsigned>(text_[pos_] - '0');
        if (value > 255) reject("code is larger than 255");
        ++pos_;
      }
    }
    // A trailing dot or exponent is rejected, so "1.0" and "1e2" are not codes even though they
    // are valid JSON.
    if (!at_end() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')) {
      reject("code is not a plain integer");
    }
    return static_cast<std::uint8_t>(value);
  }

  std::string read_text() {
    if (next_char() != '"') reject("expected a string");
    std::string text;
    read_string(&text, Surrogates::MUST_PAIR);
    return text;
  }

  // Reads the string starting at the quote; stores its characters when `out` is given.
  void read_string(std::string* out, Surrogates surrogates) {
    // Precondition: pos_ is at the opening quote, which every caller has already checked.
    ++pos_;  // the opening quote
    for (;;) {
      std::size_t run_start = pos_;
      while (pos_ < text_.size()) {
        auto byte = static_cast<unsigned char>(text_[pos_]);
        // Bytes from 0x80 up are copied unchanged; control bytes stop the run so they can be
        // rejected.
        if (byte == '"' || byte == '\\' || byte < 0x20) break;
        ++pos_;
      }
      // Whole runs are appended at once, not byte by byte.
      if (out) out->append(text_.substr(run_start, pos_ - run_start));
      char c = next_char();
      ++pos_;
      if (c == '"') return;
      if (c != '\\') {
        // Steps back so the offset names the control byte itself.
        --pos_;
        reject("unescaped control character in a string");
      }
      read_escape(out, surrogates);
    }
  }

  // Called with pos_ just after the backslash.
  void read_escape(std::string* out, Surrogates surrogates) {
    char c = next_char();
    ++pos_;
    char plain = 0;
    switch (c) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        break;
      default:
        reject("invalid escape in a string");
    }
    if (plain) {
      if (out) *out += plain;
      return;
    }
    char32_t unit = read_hex4();
    if (surrogates == Surrogates::MUST_PAIR) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) reject("lone low surrogate escape");
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (text_.substr(pos_, 2) != "\\u") reject("high surrogate escape without a low one");
        pos_ += 2;
        char32_t low = read_hex4();
        if (low < 0xDC00 || low > 0xDFFF) reject("high surrogate escape without a low one");
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      }
    }
    if (out) append_utf8(*out, unit);
  }

  // Exactly four hex digits; a negative result from hex_digit_value rejects the escape.
  char32_t read_hex4() {
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      int digit = hex_digit_value(next_char());
      if (digit < 0) reject("invalid \\u escape");
      value = value * 16 + static_cast<char32_t>(digit);
      ++pos_;
    }
    return value;
  }

  // Passes over one well-formed JSON value of any depth without storing it. Iterative, so
  // that no nesting depth can exhaust the stack; only the kinds of the open brackets are kept.
  void skip_value() {
    // One expected closing character per open container, innermost last.
    std::vector<char> open_closers;
    for (;;) {
      skip_whitespace();
      char c = next_char();
      bool value_done = true;
      // An empty container is complete at once; otherwise its closer is pushed and, for an object,
      // the first member name and colon are consumed so the next pass reads that member's value.
      if (c == '{' || c == '[') {
        ++pos_;
        skip_whitespace();
        char closer = c == '{' ? '}' : ']';
        if (next_char() == closer) {
          ++pos_;
        } else {
          open_closers.push_back(closer);
          if (closer == '}') skip_member_name();
          value_done = false;
        }
      } else {
        skip_scalar();
      }
      if (!value_done) continue;
      // After a complete value: close the containers that end here, or go on to the next
      // element of the innermost one.
      for (;;) {
        if (open_closers.empty()) return;
        skip_whitespace();
        char after = next_char();
        ++pos_;
        if (after == open_closers.back()) {
          open_closers.pop_back();
          continue;
        }
        // After a comma inside an object, the next member's name and colon come before its value.
        // A trailing comma, as in [1,], leaves ] to be read as a value, which skip_scalar rejects.
        if (after != ',') reject("expected ',' or a closing bracket");
        if (open_closers.back() == '}') skip_member_name();
        break;
      }
    }
  }

  void skip_member_name() {
    skip_whitespace();
    if (next_char() != '"') reject("expected a member name");
    read_string(nullptr, Surrogates::UNCHECKED);
    expect(':', "':' after a member name");
  }

  void skip_scalar() {
    char c = next_char();
    if (c == '"') {
      read_string(nullptr, Surrogates::UNCHECKED);
    } else if (c == '-' || is_digit(c)) {
      skip_number();
    } else {
      // Case-sensitive and blind to what follows: in "truex" the x is rejected by whoever reads
      // next.
      for (std::string_view literal : {"true", "false", "null"}) {
        if (text_.substr(pos_, literal.size()) == literal) {
          pos_ += literal.size();
          return;
        }
      }
      reject("invalid value");
    }
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  void skip_number() {
    // Only called at a '-' or a digit, so indexing text_ directly is within range.
    if (text_[pos_] == '-') ++pos_;
    // After a leading 0 the number ends; in "01" the 1 is then rejected by the caller as an
    // unexpected character.
    if (next_char() == '0') {
      ++pos_;
    } else {
      skip_digits();
    }
    if (!at_end() && text_[pos_] == '.') {
      ++pos_;
      skip_digits();
    }
    if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      skip_digits();
    }
  }

  // One or more digits.
  void skip_digits() {
    // Requires at least one digit, so "-", "1." and "1e" are rejected.
    if (!is_digit(next_char())) reject("invalid number");
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
  }
};

}  // namespace

// Only Rejected is caught; other exceptions, such as std::bad_alloc from string growth, propagate
// to the caller.
ResponseDecodeResult decode_response_data(std::string_view text) {
  try {
    return ReplyReader(text).read_reply();
  } catch (const Rejected& rejected) {
    return ResponseRejection{rejected.reason};
  }
}

}  // namespace kestrune::update
