#pragma once
// The origin under which the web view sees the embedded page: a scheme of our own, registered
// as secure, with the single host "localhost".
#include <string_view>

namespace kestrune::shell {

inline constexpr std::string_view PAGE_SCHEME = "kestrune";
inline constexpr std::string_view PAGE_ORIGIN = "kestrune://localhost";

// Whether `address` lies on the page's origin (any other host, port or user part does not).
inline bool is_page_address(std::string_view address) {
  if (address.substr(0, PAGE_ORIGIN.size()) != PAGE_ORIGIN) return false;
  const std::string_view rest = address.substr(PAGE_ORIGIN.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace kestrune::shell
