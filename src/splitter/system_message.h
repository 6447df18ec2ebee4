#pragma once
#include <string>
#include <system_error>

namespace kestrune {

// The system's text for an error number (thread-safe, unlike strerror).
inline std::string system_message(int error) { return std::generic_category().message(error); }

}  // namespace kestrune
