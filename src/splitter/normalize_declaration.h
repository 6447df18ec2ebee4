#pragma once
#include <string_view>

#include "splitter/xml_event.h"

namespace kestrune {

// Finds the encoding attribute written with double quotes.
inline constexpr std::string_view ENCODING_ATTRIBUTE_PATTERN = R"(encoding="[^"]+")";
// Put in place of the pattern's first match when the declared encoding is not UTF-8.
inline constexpr std::string_view UTF8_ENCODING_ATTRIBUTE = R"(encoding="UTF-8")";

// Whether an encoding value names UTF-8: its UTF-8 decoding, upper-cased with the full Unicode
// case mapping, is exactly "UTF-8".
bool names_utf8(std::string_view encoding_value);

// The declaration as the parts carry it: unchanged when it declares no encoding, cannot be
// parsed or declares UTF-8; otherwise its content decoded as UTF-8 (ill-formed bytes replaced
// by U+FFFD) with the first match of ENCODING_ATTRIBUTE_PATTERN replaced by
// UTF8_ENCODING_ATTRIBUTE.
OwnedXmlEvent normalize_declaration(const XmlEvent& declaration);

}  // namespace kestrune
