#pragma once
// Which proxy, if any, carries a request: the proxies named by the environment.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::update {

struct ProxyAddress {
  bool tls = false;  // an https:// proxy is reached over TLS
  std::string host;  // without brackets for IPv6
  std::uint16_t port = 0;
  // "Basic ..." when the address holds a user name and a password (both percent-decoded).
  std::optional<std::string> authorization;
};

struct ProxySettings {
  std::optional<ProxyAddress> http;   // for http addresses
  std::optional<ProxyAddress> https;  // for https addresses
};

// A proxy address as written in the environment: an http or https URL, or host:port taken as
// http://host:port. Null when it is not usable.
std::optional<ProxyAddress> parse_proxy_address(std::string_view value);

// HTTP_PROXY (else http_proxy; neither while REQUEST_METHOD is set, since a CGI request can set
// HTTP_PROXY through its Proxy header), HTTPS_PROXY (else https_proxy), then ALL_PROXY (else
// all_proxy) for both; a later usable value replaces an earlier one, an unusable one is skipped.
ProxySettings proxies_from_environment();

// NO_PROXY, else no_proxy; empty when neither is set.
std::string no_proxy_from_environment();

// Whether `host` (an URL's host: a name, an IPv4 address or a bracketed IPv6 address) is reached
// without the proxy by the comma-separated list: host names (a name also covers its subdomains,
// a leading dot only its subdomains and itself), IP addresses, CIDR ranges, or "*" for all.
bool bypasses_proxy(std::string_view no_proxy, std::string_view host);

}  // namespace kestrune::update
