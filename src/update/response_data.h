#pragma once
// The update server's reply record and its decoder.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace kestrune::update {

struct ResponseData {
  std::uint8_t code = 0;
  std::string data;
  std::string message;
};

// Why a reply text was not accepted; for diagnostics only.
struct ResponseRejection {
  std::string reason;
};

using ResponseDecodeResult = std::variant<ResponseData, ResponseRejection>;

// Reads the reply text (UTF-8) once, left to right, into the record: an object with the members
// code, data and message (other members are passed over) or an array of exactly these three
// values. The first broken rule rejects the whole text.
ResponseDecodeResult decode_response_data(std::string_view text);

}  // namespace kestrune::update
