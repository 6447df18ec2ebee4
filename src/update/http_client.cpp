/*
 * Performs an HTTP/1.1 GET over a fresh connection for each hop and follows redirects. http_get
 * parses the address into a Target, then for each hop picks the proxy and hands the current header
 * list to perform_hop. perform_hop connects to the proxy or the server, adds TLS towards an https
 * proxy, opens a CONNECT tunnel for https through a proxy, handshakes TLS with an https server and
 * exchanges one request. A redirect reply ends a hop after its head. http_get then resolves the
 * next Target and rewrites the credential and referer headers before the next hop.
 */
#include "update/http_client.h"

#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kestrune::update {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
namespace urls = boost::urls;
using asio::use_awaitable;
using asio::ip::tcp;

constexpr int MAX_REDIRECTS = 9;
// These names are in lower case, like every header name stored here, because lookups compare names
// exactly.
constexpr std::string_view CREDENTIAL_HEADERS[] = {"authorization", "proxy-authorization", "cookie", "cookie2",
                                                   "www-authenticate"};

using Headers = std::vector<std::pair<std::string, std::string>>;

// An http or https address with what connecting to it needs.
struct Target {
  urls::url url;
  bool https = false;
  std::string host;  // decoded, IPv6 without brackets
  std::uint16_t port = 0;
  std::string authority;  // host (IPv6 in brackets) and, unless it is the scheme's default, ":port"
};

Target make_target(urls::url url) {
  // Normalizing first lets the scheme tests below and the host comparison in http_get ignore
  // letter case.
  url.normalize_scheme();
  url.normalize_authority();
  Target target;
  if (url.scheme() == "https") {
    target.https = true;
  } else if (url.scheme() != "http") {
    throw std::runtime_error("Failed to request: the address is neither http nor https");
  }
  if (!url.has_authority() || url.encoded_host().empty()) {
    throw std::runtime_error("Failed to request: the address has no host");
  }
  const std::uint16_t default_port = target.https ? 443 : 80;
  target.port = default_port;
  if (url.has_port() && !url.port().empty()) {
    if (url.port_number() == 0) throw std::runtime_error("Failed to request: the address has an unusable port");
    target.port = url.port_number();
  }
  target.host = url.host_address();
  target.authority = std::string(url.encoded_host());
  if (target.port != default_port) target.authority += ":" + std::to_string(target.port);
  target.url = std::move(url);
  return target;
}

Target parse_target(std::string_view text) {
  auto parsed = urls::parse_uri(text);
  if (!parsed) throw std::runtime_error("Failed to request: the address does not parse");
  return make_target(*parsed);
}

// Path and query, as a request to the server itself names them.
std::string origin_form(const urls::url& url) {
  std::string target = url.encoded_path().empty() ? "/" : std::string(url.encoded_path());
  if (url.has_query()) target += "?" + std::string(url.encoded_query());
  return target;
}

// The whole address, as a request to a proxy names it.
std::string absolute_form(const Target& target) {
  // This is rebuilt from the normalized scheme and authority, so userinfo and the fragment are
  // left out.
  return std::string(target.url.scheme()) + "://" + target.authority + origin_form(target.url);
}

std::string referer_for(const urls::url& url) {
  urls::url referer = url;
  referer.remove_userinfo();
  referer.remove_fragment();
  return std::string(referer.buffer());
}

void set_header(Headers& headers, std::string name, std::string value) {
  // Replaces the value of the first header with that name in place, keeping its position;
  // otherwise the header is appended.
  auto existing = std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; });
  if (existing != headers.end()) {
    existing->second = std::move(value);
  } else {
    headers.emplace_back(std::move(name), std::move(value));
  }
}

void remove_header(Headers& headers, std::string_view name) {
  std::erase_if(headers, [name](const auto& h) { return h.first == name; });
}

const ProxyAddress* proxy_for(const Target& target, const ProxySettings& proxies, std::string_view no_proxy) {
  const std::optional<ProxyAddress>& proxy = target.https ? proxies.https : proxies.http;
  // IPv6 hosts reach bypasses_proxy in brackets, and it strips them before comparing addresses.
  if (!proxy || bypasses_proxy(no_proxy, target.url.encoded_host())) return nullptr;
  return &*proxy;
}

http::request<http::empty_body> build_request(const Target& target, bool through_proxy, const Headers& headers) {
  // Only a plain http request through a proxy names the whole address; https through a proxy runs
  // inside a tunnel and names only path and query.
  std::string request_target = through_proxy ? absolute_form(target) : origin_form(target.url);
  http::request<http::empty_body> request(http::verb::get, request_target, 11);
  for (const auto& [name, value] : headers) {
    // Proxy credentials are for the proxy alone, never for a server reached directly or
    // through a tunnel (a redirect may lead from one to the other on the same host and port).
    if (name == "proxy-authorization" && !through_proxy) continue;
    request.insert(name, value);
  }
  // The host header goes last, after the caller's headers, and omits the default port.
  request.insert("host", target.authority);
  return request;
}

bool is_ip_address(const std::string& host) {
  boost::system::error_code error;
  asio::ip::make_address(host, error);
  return !error;
}

// The response of one request: the reply, or the address a redirect leads to.
struct HopOutcome {
  std::optional<urls::url> redirect;
  HttpReply reply;
};

// The address of a redirect reply (301, 302, 303, 307, 308) with a usable "location", resolved
// against the current address; null for every other reply, which is then the response itself.
std::optional<urls::url> redirect_location(unsigned status, const http::fields& head, const urls::url& current) {
  // Other statuses, 300 and 304 among them, end the chain and come back as the reply with their
  // body.
  if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) return std::nullopt;
  auto location = head.find(http::field::location);
  // A redirect status without a usable location is returned as an ordinary reply rather than
  // followed.
  if (location == head.end()) return std::nullopt;
  auto reference = urls::parse_uri_reference(location->value());
  if (!reference) return std::nullopt;
  urls::url resolved;
  if (!urls::resolve(current, *reference, resolved)) return std::nullopt;
  return resolved;
}

template <class Stream>
asio::awaitable<HopOutcome> exchange(Stream& stream, const http::request<http::empty_body>& request,
                                     const urls::url& current) {
  co_await http::async_write(stream, request, use_awaitable);
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Lifting Beast's default body limit lets bodies of any size through.
  parser.body_limit(boost::none);
  co_await http::async_read_header(stream, buffer, parser, use_awaitable);
  HopOutcome outcome;
  outcome.redirect = redirect_location(parser.get().result_int(), parser.get(), current);
  // A redirect's body is never read; the socket is dropped when the hop ends.
  if (outcome.redirect) co_return outcome;
  // The same buffer must carry on, because reading the head may already have pulled body bytes
  // into it.
  co_await http::async_read(stream, buffer, parser, use_awaitable);
  http::response<http::string_body> response = parser.release();
  outcome.reply.status = response.result_int();
  auto content_type = response.find(http::field::content_type);
  if (content_type != response.end()) outcome.reply.content_type = std::string(content_type->value());
  outcome.reply.body = std::move(response.body());
  co_return outcome;
}

template <class Stream>
asio::awaitable<void> handshake(ssl::stream<Stream>& stream, const std::string& host) {
  stream.set_verify_mode(ssl::verify_peer);
  // The certificate must verify against the trust store and name the decoded host as written in
  // the address.
  stream.set_verify_callback(ssl::host_name_verification(host));
  // Server name indication carries only DNS names, so IP literals skip it.
  if (!is_ip_address(host) && SSL_set_tlsext_host_name(stream.native_handle(), host.c_str()) != 1) {
    throw std::runtime_error("Failed to set the TLS server name");
  }
  co_await stream.async_handshake(ssl::stream_base::client, use_awaitable);
}

// Asks the proxy for a tunnel to the target, over which TLS then runs end to end.
template <class Stream>
asio::awaitable<void> open_tunnel(Stream& stream, const Target& target, const ProxyAddress& proxy) {
  // The port is always spelled out here, and IPv6 hosts stay in brackets, as in "[::1]:443".
  std::string authority = std::string(target.url.encoded_host()) + ":" + std::to_string(target.port);
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nhost: " + authority + "\r\n";
  if (proxy.authorization) request += "proxy-authorization: " + *proxy.authorization + "\r\n";
  request += "\r\n";
  co_await asio::async_write(stream, asio::buffer(request), use_awaitable);
  std::string reply;
  std::size_t head_length =
      co_await asio::async_read_until(stream, asio::dynamic_buffer(reply), "\r\n\r\n", use_awaitable);
  // Only a status line starting with a literal 200 on HTTP/1.1 or 1.0 opens the tunnel; the error
  // message carries that status line.
  if (!reply.starts_with("HTTP/1.1 200") && !reply.starts_with("HTTP/1.0 200")) {
    throw std::runtime_error("Failed to open a tunnel through the proxy: " + reply.substr(0, reply.find('\r')));
  }
  // Bytes read past the blank line would be lost, because TLS then starts on the raw stream and
  // not on `reply`.
  if (head_length != reply.size()) throw std::runtime_error("Failed to open a tunnel: the proxy sent data early");
}

template <class Stream>
asio::awaitable<HopOutcome> request_over(Stream& stream, const Target& target, const ProxyAddress* proxy,
                                         const http::request<http::empty_body>& request, ssl::context& tls) {
  // Plain http needs no tunnel even through a proxy, because the request itself names the whole
  // address.
  if (!target.https) co_return co_await exchange(stream, request, target.url);
  if (proxy) co_await open_tunnel(stream, target, *proxy);
  // The TLS stream wraps the caller's stream by reference, so it can sit on a bare socket or on
  // the TLS session to an https proxy.
  ssl::stream<Stream&> secure(stream, tls);
  co_await handshake(secure, target.host);
  co_return co_await exchange(secure, request, target.url);
}

asio::awaitable<void> connect(tcp::socket& socket, const std::string& host, std::uint16_t port) {
  tcp::resolver resolver(socket.get_executor());
  // Each resolved endpoint is tried in turn until one connects.
  auto endpoints = co_await resolver.async_resolve(host, std::to_string(port), use_awaitable);
  co_await asio::async_connect(socket, endpoints, use_awaitable);
}

asio::awaitable<HopOutcome> perform_hop(const Target& target, const ProxyAddress* proxy, const Headers& headers,
                                        ssl::context& tls) {
  http::request<http::empty_body> request = build_request(target, proxy && !target.https, headers);
  // Each hop opens its own socket and closes it on return, so no connection is reused across
  // redirects.
  tcp::socket socket(co_await asio::this_coro::executor);
  co_await connect(socket, proxy ? proxy->host : target.host, proxy ? proxy->port : target.port);
  if (proxy && proxy->tls) {
    // With an https proxy and an https target, TLS is layered twice: once here to the proxy, and
    // once to the server inside the tunnel.
    ssl::stream<tcp::socket&> proxy_tls(socket, tls);
    co_await handshake(proxy_tls, proxy->host);
    co_return co_await request_over(proxy_tls, target, proxy, request, tls);
  }
  co_return co_await request_over(socket, target, proxy, request, tls);
}

}  // namespace

asio::awaitable<HttpReply> http_get(std::string url, ProxySettings proxies, std::string no_proxy) {
  Target target = parse_target(url);
  // One client context with the system's default trust store serves every hop and both TLS layers.
  ssl::context tls(ssl::context::tls_client);
  tls.set_default_verify_paths();
  tls.set_verify_mode(ssl::verify_peer);

  Headers headers{{"accept", "*/*"}};
  // Credentials for an http proxy travel in the request itself; they are added once, for the
  // first address, and go the way of every credential header on redirects.
  const ProxyAddress* first_proxy = proxy_for(target, proxies, no_proxy);
  if (first_proxy && !target.https && first_proxy->authorization) {
    headers.emplace_back("proxy-authorization", *first_proxy->authorization);
  }
  for (int followed = 0;; ++followed) {
    // The proxy is chosen again for each hop, because a redirect may change the scheme or lead to
    // a host that no_proxy lists.
    HopOutcome outcome = co_await perform_hop(target, proxy_for(target, proxies, no_proxy), headers, tls);
    if (!outcome.redirect) co_return std::move(outcome.reply);
    // With followed at 9, nine redirects are already behind, so this tenth one throws.
    if (followed == MAX_REDIRECTS) throw std::runtime_error("Failed to request: too many redirects");
    Target next = make_target(std::move(*outcome.redirect));
    if (next.url.encoded_host() != target.url.encoded_host() || next.port != target.port) {
      for (std::string_view name : CREDENTIAL_HEADERS) remove_header(headers, name);
    }
    // An https address is not disclosed to an http one.
    if (target.https && !next.https) {
      remove_header(headers, "referer");
    } else {
      // The referer becomes the address just requested, replacing any earlier one.
      set_header(headers, "referer", referer_for(target.url));
    }
    target = std::move(next);
  }
}

}  // namespace kestrune::update
