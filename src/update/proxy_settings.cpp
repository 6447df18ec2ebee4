/*
 * Builds proxy settings from the environment and decides when a host bypasses them. Proxy
 * variables are parsed as http or https URLs into a ProxyAddress. It holds the host, the port,
 * whether TLS reaches the proxy, and a Basic authorization value built from any userinfo password.
 * The no-proxy list is a comma-separated set of entries, matched against a host as an IP address,
 * a CIDR network, or a domain and its subdomains.
 */
#include "update/proxy_settings.h"

#include <openssl/evp.h>

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace kestrune::update {
namespace {

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  // The value is copied, because the pointer getenv returns can be invalidated by later changes to
  // the environment.
  return std::string(value);
}

std::string basic_authorization(const std::string& user, const std::string& password) {
  std::string credentials = user + ":" + password;
  // EVP_EncodeBlock writes 4 characters per started 3-byte group plus a terminating zero, and
  // returns the length without it: "u:p" becomes "dTpw", so the 5-byte buffer is cut to 4.
  std::string encoded(4 * ((credentials.size() + 2) / 3) + 1, '\0');
  int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                      reinterpret_cast<const unsigned char*>(credentials.data()), static_cast<int>(credentials.size()));
  encoded.resize(static_cast<std::size_t>(length));
  return "Basic " + encoded;
}

std::optional<ProxyAddress> proxy_from_url(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  boost::urls::url url = *parsed;
  url.normalize_scheme();
  ProxyAddress proxy;
  if (url.scheme() == "https") {
    proxy.tls = true;
  } else if (url.scheme() != "http") {
    return std::nullopt;
  }
  if (!url.has_authority() || url.encoded_host().empty()) return std::nullopt;
  proxy.host = url.host_address();
  proxy.port = proxy.tls ? 443 : 80;
  if (url.has_port() && !url.port().empty()) {
    if (url.port_number() == 0) return std::nullopt;
    proxy.port = url.port_number();
  }
  // A user without a password gives no authorization; user and password are taken percent-decoded.
  if (url.has_password()) proxy.authorization = basic_authorization(url.user(), url.password());
  return proxy;
}

// Sets `slot` from the variable when its value is a usable proxy; says whether it did.
bool take_proxy(std::optional<ProxyAddress>& slot, const char* variable) {
  std::optional<std::string> value = environment_value(variable);
  if (!value) return false;
  // An unusable value leaves `slot` as it was and reports false, so the caller can fall back to
  // the next variable.
  std::optional<ProxyAddress> proxy = parse_proxy_address(*value);
  if (!proxy) return false;
  slot = std::move(proxy);
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && equals_ignoring_case(text.substr(text.size() - suffix.size()), suffix);
}

std::optional<boost::asio::ip::address> parse_ip(std::string_view text) {
  boost::system::error_code error;
  auto address = boost::asio::ip::make_address(std::string(text), error);
  if (error) return std::nullopt;
  return address;
}

// The address's bytes, so that IPv4 and IPv6 prefixes compare alike.
std::vector<unsigned char> address_bytes(const boost::asio::ip::address& address) {
  if (address.is_v4()) {
    auto bytes = address.to_v4().to_bytes();
    return {bytes.begin(), bytes.end()};
  }
  auto bytes = address.to_v6().to_bytes();
  return {bytes.begin(), bytes.end()};
}

// "address/prefix-length"; the host bits of `network` need not be zero.
bool in_network(const boost::asio::ip::address& ip, std::string_view entry) {
  std::size_t slash = entry.find('/');
  if (slash == std::string_view::npos) return false;
  std::optional<boost::asio::ip::address> network = parse_ip(entry.substr(0, slash));
  std::string_view length_text = entry.substr(slash + 1);
  // Both addresses must be of the same family, so an IPv4-mapped IPv6 address never falls in an
  // IPv4 network; at most three digits keep stoi in range.
  if (!network || network->is_v4() != ip.is_v4() || length_text.empty() || length_text.size() > 3 ||
      !std::all_of(length_text.begin(), length_text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  unsigned prefix = static_cast<unsigned>(std::stoi(std::string(length_text)));
  std::vector<unsigned char> a = address_bytes(ip), b = address_bytes(*network);
  if (prefix > a.size() * 8) return false;
  for (unsigned bit = 0; bit < prefix; ++bit) {
    unsigned mask = 0x80u >> (bit % 8);
    if ((a[bit / 8] & mask) != (b[bit / 8] & mask)) return false;
  }
  return true;
}

bool domain_matches(std::string_view host, std::string_view entry) {
  if (entry == "*") return true;
  if (equals_ignoring_case(entry, host)) return true;
  if (entry.starts_with('.')) {
    // A leading dot matches the domain without the dot and every subdomain.
    return equals_ignoring_case(entry.substr(1), host) || ends_with_ignoring_case(host, entry);
  }
  // A bare entry matches the host itself or any subdomain, while the dot test keeps "example.com"
  // from matching "badexample.com".
  return host.size() > entry.size() && ends_with_ignoring_case(host, entry) &&
         host[host.size() - entry.size() - 1] == '.';
}

}  // namespace

std::optional<ProxyAddress> parse_proxy_address(std::string_view value) {
  if (value.find("://") != std::string_view::npos) return proxy_from_url(value);
  return proxy_from_url("http://" + std::string(value));
}

ProxySettings proxies_from_environment() {
  ProxySettings proxies;
  // REQUEST_METHOD marks a CGI environment, where HTTP_PROXY can come from a request's "Proxy"
  // header, so the http proxy is then read from neither variable.
  if (!environment_value("REQUEST_METHOD")) {
    // The upper-case variable wins when it is usable; the lower-case one is read only otherwise.
    if (!take_proxy(proxies.http, "HTTP_PROXY")) take_proxy(proxies.http, "http_proxy");
  }
  if (!take_proxy(proxies.https, "HTTPS_PROXY")) take_proxy(proxies.https, "https_proxy");
  // The first usable ALL_PROXY or all_proxy replaces both the http and the https proxy set above.
  for (const char* variable : {"ALL_PROXY", "all_proxy"}) {
    if (take_proxy(proxies.http, variable)) {
      proxies.https = proxies.http;
      break;
    }
  }
  return proxies;
}

std::string no_proxy_from_environment() {
  // NO_PROXY takes precedence even when set empty; with neither variable set, the list is empty
  // and bypasses nothing.
  if (auto value = environment_value("NO_PROXY")) return *value;
  return environment_value("no_proxy").value_or("");
}

bool bypasses_proxy(std::string_view no_proxy, std::string_view host) {
  std::string_view bare_host = host;
  // Hosts arrive encoded, with IPv6 in brackets; the brackets are stripped so the address parses.
  if (bare_host.size() >= 2 && bare_host.front() == '[' && bare_host.back() == ']') {
    bare_host = bare_host.substr(1, bare_host.size() - 2);
  }
  std::optional<boost::asio::ip::address> ip = parse_ip(bare_host);
  std::size_t start = 0;
  // Using <= makes the text after the last comma, or an empty list, one more entry; start then
  // passes the end and the loop stops.
  while (start <= no_proxy.size()) {
    std::size_t comma = std::min(no_proxy.find(',', start), no_proxy.size());
    std::string_view entry = trim(no_proxy.substr(start, comma - start));
    start = comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    // An IP host matches only equal addresses or networks, never domain entries.
    if (ip) {
      std::optional<boost::asio::ip::address> entry_ip = parse_ip(entry);
      if ((entry_ip && *entry_ip == *ip) || in_network(*ip, entry)) return true;
    } else if (domain_matches(host, entry)) {
      return true;
    }
  }
  return false;
}

}  // namespace kestrune::update
