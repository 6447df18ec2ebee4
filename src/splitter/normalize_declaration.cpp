#include "splitter/normalize_declaration.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "splitter/declaration_encoding.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace kestrune {
namespace {

struct CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

std::string replace_first_encoding_attribute(std::string text) {
  int error_code;
  PCRE2_SIZE error_offset;
  std::unique_ptr<pcre2_code, CodeFree> pattern(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(ENCODING_ATTRIBUTE_PATTERN.data()), ENCODING_ATTRIBUTE_PATTERN.size(),
                    0, &error_code, &error_offset, nullptr));
  if (!pattern) throw std::logic_error("the encoding attribute pattern does not compile");
  std::unique_ptr<pcre2_match_data, MatchDataFree> match(pcre2_match_data_create_from_pattern(pattern.get(), nullptr));
  if (!match) throw std::bad_alloc();
  // The text is valid UTF-8 and the pattern's delimiters are ASCII, so matching its bytes finds
  // the same match as matching its characters.
  const int found =
      pcre2_match(pattern.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, match.get(), nullptr);
  if (found == PCRE2_ERROR_NOMATCH) return text;
  if (found < 0) throw std::runtime_error("matching the encoding attribute failed");
  const PCRE2_SIZE* range = pcre2_get_ovector_pointer(match.get());
  text.replace(range[0], range[1] - range[0], UTF8_ENCODING_ATTRIBUTE);
  return text;
}

}  // namespace

// Full upper-casing gives "UTF-8" only for the ASCII spellings of it. Outside ASCII, the one
// code point whose upper-case mapping is made of the characters U, T, F, "-" and "8" alone is
// U+FB00 (the ligature ff, mapped to "FF"), and "FF" does not occur in "UTF-8" (checked against
// the Unicode 14 case tables); U+FFFD, which stands for ill-formed bytes, maps to itself. So the
// value must be those five ASCII characters in some letter case, and no case-mapping library is
// needed.
bool names_utf8(std::string_view encoding_value) {
  constexpr std::string_view utf8 = "UTF-8";
  if (encoding_value.size() != utf8.size()) return false;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (ascii_upper(encoding_value[i]) != utf8[i]) return false;
  }
  return true;
}

OwnedXmlEvent normalize_declaration(const XmlEvent& declaration) {
  const DeclarationEncoding encoding = declaration_encoding(declaration);
  if (encoding.status != DeclarationEncoding::Status::found || names_utf8(encoding.value)) {
    return OwnedXmlEvent(declaration);
  }
  OwnedXmlEvent rewritten;
  rewritten.kind = XmlEventKind::declaration;
  rewritten.content = replace_first_encoding_attribute(utf8_lossy(declaration.content));
  rewritten.name_length = 3;
  return rewritten;
}

}  // namespace kestrune
