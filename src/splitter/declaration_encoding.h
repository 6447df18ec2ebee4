#pragma once
#include <string_view>

#include "splitter/xml_event.h"

namespace kestrune {

struct DeclarationEncoding {
  enum class Status { absent, malformed, found };
  Status status = Status::absent;
  std::string_view value;  // the raw bytes between the quotes when found
};

// Looks up the encoding attribute among the attributes of a declaration event.
DeclarationEncoding declaration_encoding(const XmlEvent& declaration);

}  // namespace kestrune
