#pragma once
// The update check: asks the update server which version it announces.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>

namespace kestrune::update {

using UpdateCheckResult = std::uint16_t;
inline constexpr UpdateCheckResult UPDATE_AVAILABLE = 200;
inline constexpr UpdateCheckResult NO_UPDATE = 201;

// Asks the given address; never fails: every failure yields NO_UPDATE.
boost::asio::awaitable<UpdateCheckResult> request_version_at(std::string url);

// Asks the built-in UPDATE_CHECK_URL.
boost::asio::awaitable<UpdateCheckResult> request_version();

}  // namespace kestrune::update
