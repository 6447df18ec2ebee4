#pragma once
// The charset label of an HTTP "Content-Type" value.
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::update {

// The value of the "charset" parameter (name matched without regard to case, quotes of a quoted
// value removed) when the value is visible ASCII (space and tab included) and parses as a media
// type: type "/" subtype, then ";"-separated name=value parameters, each value a token or a
// quoted string. Null when it does not parse or has no charset parameter.
std::optional<std::string> media_type_charset(std::string_view content_type);

}  // namespace kestrune::update
