/*
 * Reads the attribute text that follows a declaration's name as blank-separated name =
 * quoted-value pairs. It returns the first "encoding" value as a view into the event's content.
 * The result is absent when the text ends between pairs, and malformed as soon as any earlier pair
 * breaks this form.
 */
#include "splitter/declaration_encoding.h"

namespace kestrune {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::size_t skip_blanks(std::string_view text, std::size_t at) {
  while (at < text.size() && is_blank(text[at])) ++at;
  return at;
}

}  // namespace

DeclarationEncoding declaration_encoding(const XmlEvent& declaration) {
  using Status = DeclarationEncoding::Status;
  // The returned value views this content, so it must not outlive the event.
  const std::string_view attributes = declaration.content.substr(declaration.name_length);
  std::size_t at = 0;
  for (;;) {
    at = skip_blanks(attributes, at);
    if (at == attributes.size()) return {Status::absent, {}};
    const std::size_t name_start = at;
    while (at < attributes.size() && attributes[at] != '=' && !is_blank(attributes[at])) ++at;
    // A name running to the end, as in " version", is malformed.
    if (at == attributes.size()) return {Status::malformed, {}};
    const std::string_view name = attributes.substr(name_start, at - name_start);
    at = skip_blanks(attributes, at);
    if (at == attributes.size() || attributes[at] != '=') return {Status::malformed, {}};
    at = skip_blanks(attributes, at + 1);
    if (at == attributes.size() || (attributes[at] != '"' && attributes[at] != '\'')) {
      return {Status::malformed, {}};
    }
    const char quote = attributes[at++];
    // Only the same quote closes, so 'a"b' keeps its double quote.
    const std::size_t close = attributes.find(quote, at);
    if (close == std::string_view::npos) return {Status::malformed, {}};
    // Example: ` version="1.0" encoding='UTF-8'` is found as "UTF-8".
    if (name == "encoding") return {Status::found, attributes.substr(at, close - at)};
    at = close + 1;
  }
}

}  // namespace kestrune
