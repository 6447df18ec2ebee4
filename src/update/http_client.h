#pragma once
// One HTTP/1.1 GET that follows redirects, the way the update check asks its server.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "update/proxy_settings.h"

namespace kestrune::update {

struct HttpReply {
  unsigned status = 0;
  std::optional<std::string> content_type;
  std::string body;  // as sent: neither decompressed nor limited in size
};

// GETs `url` with the single header "accept: */*" (and the host), through the proxy for its
// scheme unless `no_proxy` lists its host, following up to nine redirects. Waits without any
// time-out. Throws on every failure: unusable address, resolution, connection, TLS, proxy,
// a redirect to another scheme than http/https, a tenth redirect, a body that breaks off.
boost::asio::awaitable<HttpReply> http_get(std::string url, ProxySettings proxies, std::string no_proxy);

}  // namespace kestrune::update
