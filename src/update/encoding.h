#pragma once
// The text encodings of the WHATWG Encoding Standard and their labels.
#include <string_view>

namespace kestrune::update {

struct Encoding {
  std::string_view name;        // the standard's name, e.g. "windows-1252"
  std::string_view iconv_name;  // glibc iconv's name; empty where we decode it ourselves
};

// The standard's get-an-encoding: the label without surrounding ASCII whitespace, compared
// without regard to ASCII case. Null when the label names no encoding.
const Encoding* encoding_for_label(std::string_view label);

const Encoding& utf8_encoding();
const Encoding& utf16le_encoding();
const Encoding& utf16be_encoding();

}  // namespace kestrune::update
