#pragma once
// The update check with its proxies given, for callers that settle them themselves.
#include <boost/asio/awaitable.hpp>

#include <string>

#include "update/proxy_settings.h"
#include "update/update_check.h"

namespace kestrune::update {

// Asks `url` through `proxies` (NO_PROXY/no_proxy are read anew by every check) and compares the
// announced version with `current_version`; never fails: every failure yields NO_UPDATE.
boost::asio::awaitable<UpdateCheckResult> check_version(std::string url, std::string current_version,
                                                        ProxySettings proxies);

}  // namespace kestrune::update
