#include "splitter/normalize_declaration.h"

#include <optional>
#include <string>

#include "splitter/declaration_encoding.h"
#include "text/ascii.h"
#include "text/regex.h"
#include "text/utf8.h"

namespace kestrune {
namespace {

std::string replace_first_encoding_attribute(std::string text) {
  const Regex pattern(ENCODING_ATTRIBUTE_PATTERN);
  // The text is valid UTF-8 and the pattern's delimiters are ASCII, so matching its bytes finds
  // the same match as matching its characters.
  const std::optional<RegexMatch> match = pattern.find(text);
  if (!match) return text;
  text.replace(match->begin, match->end - match->begin, UTF8_ENCODING_ATTRIBUTE);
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
