#pragma once
// Turns the bytes of a reply body into UTF-8 text the way a web browser would.
#include <optional>
#include <string>
#include <string_view>

#include "update/encoding.h"

namespace kestrune::update {

// The Encoding Standard's decode: a leading byte-order mark (UTF-8, UTF-16LE, UTF-16BE) overrides
// `fallback` and is removed; malformed sequences become U+FFFD. The result is valid UTF-8.
// Throws std::runtime_error only when iconv cannot convert from a legacy encoding at all.
std::string decode_text(std::string_view bytes, const Encoding& fallback);

// The body in the charset of its "Content-Type" value (UTF-8 when there is none, it does not
// parse, or its label names no encoding).
std::string decode_reply_text(const std::optional<std::string_view>& content_type, std::string_view body);

}  // namespace kestrune::update
