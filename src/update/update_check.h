#pragma once
// The update check: asks the update server which version it announces.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>

namespace kestrune::update {

using UpdateCheckResult = std::uint16_t;
inline constexpr UpdateCheckResult UPDATE_AVAILABLE = 200;
inline constexpr UpdateCheckResult NO_UPDATE = 201;

// Asks `url` which version is announced: UPDATE_AVAILABLE when it is not exactly `current_version`.
// The caller names both, so this unit needs none of the program's build settings. Never fails:
// every failure yields NO_UPDATE.
boost::asio::awaitable<UpdateCheckResult> request_version(std::string url, std::string current_version);

}  // namespace kestrune::update
