#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "loopback_server.h"
#include "update/proxy_settings.h"
#include "update/update_check.h"
#include "update/version_check.h"

namespace kestrune::update {
namespace {

using testing::CURRENT_VERSION;
using testing::http_reply;
using testing::LoopbackServer;
using testing::request_target;
using testing::run_check;
using testing::ServerReplyCase;

const std::string UPDATE_URL = "http://updates.kestrune.invalid:5001/version/kestrune/update/latest";
const std::string OTHER_VERSION_BODY = R"({"code":0,"data":"0.1.2","message":""})";

constexpr const char* PROXY_VARIABLES[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",   "ALL_PROXY",
                                           "all_proxy",  "NO_PROXY",   "no_proxy",    "REQUEST_METHOD"};

// Each test names the proxies it wants; none come from the machine.
class ProxyEnvironment : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    for (const char* name : PROXY_VARIABLES) unsetenv(name);
  }
  static void set(const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) setenv(name.c_str(), value.c_str(), 1);
  }
};

UpdateCheckResult check_through_environment(const std::string& url) {
  return run_check(check_version(url, CURRENT_VERSION, proxies_from_environment()));
}

// Answers "/hop/N" with a redirect to "/hop/N+1" while N < `redirects`, cycling through every
// redirect status, and the last hop with another version.
LoopbackServer::Responder redirect_chain(int redirects) {
  return [redirects](const std::string& request) -> LoopbackServer::Reply {
    static const char* const statuses[] = {"301 Moved Permanently", "302 Found", "303 See Other",
                                           "307 Temporary Redirect", "308 Permanent Redirect"};
    int hop = std::stoi(request_target(request).substr(std::string("/hop/").size()));
    if (hop >= redirects) return http_reply(OTHER_VERSION_BODY);
    return http_reply("", statuses[hop % 5], "location: /hop/" + std::to_string(hop + 1) + "\r\n");
  };
}

TEST_F(ProxyEnvironment, NineRedirectsAreFollowedWithReferer) {
  LoopbackServer server(redirect_chain(9));
  EXPECT_EQ(run_check(request_version(server.url("/hop/0#part"), CURRENT_VERSION)), UPDATE_AVAILABLE);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 10u);
  EXPECT_EQ(requests[0], "GET /hop/0 HTTP/1.1\r\naccept: */*\r\nhost: " + server.authority() + "\r\n\r\n");
  EXPECT_EQ(requests[1], "GET /hop/1 HTTP/1.1\r\naccept: */*\r\nreferer: " + server.url("/hop/0") +
                             "\r\nhost: " + server.authority() + "\r\n\r\n");
  EXPECT_EQ(requests[9], "GET /hop/9 HTTP/1.1\r\naccept: */*\r\nreferer: " + server.url("/hop/8") +
                             "\r\nhost: " + server.authority() + "\r\n\r\n");
}

TEST_F(ProxyEnvironment, TenthRedirectFails) {
  LoopbackServer server(redirect_chain(10));
  EXPECT_EQ(run_check(request_version(server.url("/hop/0"), CURRENT_VERSION)), NO_UPDATE);
  EXPECT_EQ(server.requests().size(), 10u);
}

TEST_F(ProxyEnvironment, RedirectToAnotherServerIsFollowed) {
  LoopbackServer target([](const std::string&) { return http_reply(OTHER_VERSION_BODY); });
  LoopbackServer first([&](const std::string&) {
    return http_reply("", "302 Found", "location: " + target.url("/elsewhere?x=1") + "\r\n");
  });
  EXPECT_EQ(run_check(request_version(first.url(), CURRENT_VERSION)), UPDATE_AVAILABLE);
  ASSERT_EQ(target.requests().size(), 1u);
  EXPECT_EQ(target.requests()[0], "GET /elsewhere?x=1 HTTP/1.1\r\naccept: */*\r\nreferer: " + first.url() +
                                      "\r\nhost: " + target.authority() + "\r\n\r\n");
}

class RedirectReply : public ::testing::TestWithParam<ServerReplyCase> {};

// A redirect that cannot be followed either fails the request or is itself the response.
TEST_P(RedirectReply, EndsTheRequest) {
  const ServerReplyCase& c = GetParam();
  LoopbackServer server([&](const std::string&) { return c.reply; });
  EXPECT_EQ(run_check(request_version(server.url(), CURRENT_VERSION)), c.expected);
  EXPECT_EQ(server.requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Redirects, RedirectReply,
    ::testing::Values(
        ServerReplyCase{"to_another_scheme",
                        http_reply(OTHER_VERSION_BODY, "302 Found", "location: ftp://127.0.0.1/x\r\n"), NO_UPDATE},
        ServerReplyCase{"without_location", http_reply(OTHER_VERSION_BODY, "302 Found", ""), UPDATE_AVAILABLE},
        ServerReplyCase{"with_unparsable_location",
                        http_reply(OTHER_VERSION_BODY, "301 Moved Permanently", "location: http://[oops\r\n"),
                        UPDATE_AVAILABLE},
        ServerReplyCase{"multiple_choices_is_not_followed",
                        http_reply(OTHER_VERSION_BODY, "300 Multiple Choices", "location: /other\r\n"),
                        UPDATE_AVAILABLE}),
    [](const ::testing::TestParamInfo<ServerReplyCase>& info) { return info.param.name; });

TEST_F(ProxyEnvironment, HttpProxyGetsTheAbsoluteFormWithItsCredentials) {
  LoopbackServer proxy([](const std::string&) { return http_reply(OTHER_VERSION_BODY); });
  set({{"HTTP_PROXY", "http://user:p%40ss@" + proxy.authority()}});
  EXPECT_EQ(check_through_environment(UPDATE_URL), UPDATE_AVAILABLE);
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0], "GET " + UPDATE_URL +
                                     " HTTP/1.1\r\naccept: */*\r\nproxy-authorization: Basic dXNlcjpwQHNz\r\n"
                                     "host: updates.kestrune.invalid:5001\r\n\r\n");
}

// Which variable names the proxy: each case points the variables it names at the proxy server
// ("PROXY") or at an address that must not be used ("UNUSED", a closed port, or "socks5://..."),
// and says whether the request goes through the proxy server.
struct ProxyChoiceCase {
  std::string name;
  std::map<std::string, std::string> variables;
  bool through_proxy;
};

std::ostream& operator<<(std::ostream& os, const ProxyChoiceCase& c) { return os << c.name; }

class ProxyChoice : public ProxyEnvironment, public ::testing::WithParamInterface<ProxyChoiceCase> {};

TEST_P(ProxyChoice, UsesTheProxyTheEnvironmentNames) {
  const ProxyChoiceCase& c = GetParam();
  LoopbackServer proxy([](const std::string&) { return http_reply(OTHER_VERSION_BODY); });
  LoopbackServer direct([](const std::string&) { return http_reply(OTHER_VERSION_BODY); });
  std::string unused;
  {
    LoopbackServer closed([](const std::string&) { return ""; });
    unused = closed.authority();
  }
  for (const auto& [name, value] : c.variables) {
    std::string resolved = value;
    if (value == "PROXY") resolved = proxy.authority();
    if (value == "http://PROXY") resolved = "http://" + proxy.authority();
    if (value == "UNUSED") resolved = "http://" + unused;
    setenv(name.c_str(), resolved.c_str(), 1);
  }
  EXPECT_EQ(check_through_environment(direct.url()), UPDATE_AVAILABLE);
  EXPECT_EQ(proxy.requests().size(), c.through_proxy ? 1u : 0u);
  EXPECT_EQ(direct.requests().size(), c.through_proxy ? 0u : 1u);
  if (c.through_proxy && !proxy.requests().empty()) {
    EXPECT_TRUE(proxy.requests()[0].starts_with("GET " + direct.url() + " HTTP/1.1\r\n")) << proxy.requests()[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Environment, ProxyChoice,
    ::testing::Values(
        ProxyChoiceCase{"none", {}, false},
        ProxyChoiceCase{"http_proxy_upper_case", {{"HTTP_PROXY", "http://PROXY"}}, true},
        ProxyChoiceCase{"http_proxy_lower_case_without_scheme", {{"http_proxy", "PROXY"}}, true},
        ProxyChoiceCase{
            "upper_case_before_lower_case", {{"HTTP_PROXY", "http://PROXY"}, {"http_proxy", "UNUSED"}}, true},
        ProxyChoiceCase{
            "unusable_value_skipped", {{"HTTP_PROXY", "socks5://127.0.0.1:1"}, {"http_proxy", "PROXY"}}, true},
        ProxyChoiceCase{"empty_value_skipped", {{"HTTP_PROXY", ""}, {"http_proxy", "PROXY"}}, true},
        ProxyChoiceCase{"not_read_in_a_cgi_request", {{"HTTP_PROXY", "UNUSED"}, {"REQUEST_METHOD", "GET"}}, false},
        ProxyChoiceCase{"all_proxy_replaces_http_proxy", {{"HTTP_PROXY", "UNUSED"}, {"ALL_PROXY", "PROXY"}}, true},
        ProxyChoiceCase{"all_proxy_lower_case", {{"all_proxy", "http://PROXY"}}, true},
        ProxyChoiceCase{"all_proxy_in_a_cgi_request", {{"REQUEST_METHOD", "GET"}, {"ALL_PROXY", "PROXY"}}, true},
        ProxyChoiceCase{"https_proxy_not_for_http", {{"HTTPS_PROXY", "UNUSED"}}, false},
        ProxyChoiceCase{"no_proxy_address", {{"HTTP_PROXY", "UNUSED"}, {"NO_PROXY", "example.org, 127.0.0.1"}}, false},
        ProxyChoiceCase{"no_proxy_range", {{"HTTP_PROXY", "UNUSED"}, {"no_proxy", "127.0.0.0/8"}}, false},
        ProxyChoiceCase{"no_proxy_star", {{"HTTP_PROXY", "UNUSED"}, {"NO_PROXY", "*"}}, false},
        ProxyChoiceCase{"no_proxy_other_hosts", {{"HTTP_PROXY", "PROXY"}, {"NO_PROXY", "127.0.0.2,10.0.0.0/8"}}, true}),
    [](const ::testing::TestParamInfo<ProxyChoiceCase>& info) { return info.param.name; });

TEST_F(ProxyEnvironment, NoProxyIsReadByEveryCheck) {
  LoopbackServer proxy([](const std::string&) { return http_reply(OTHER_VERSION_BODY); });
  LoopbackServer direct([](const std::string&) { return http_reply(OTHER_VERSION_BODY); });
  set({{"HTTP_PROXY", proxy.authority()}});
  ProxySettings proxies = proxies_from_environment();
  EXPECT_EQ(run_check(check_version(direct.url(), CURRENT_VERSION, proxies)), UPDATE_AVAILABLE);
  set({{"NO_PROXY", "127.0.0.1"}});
  EXPECT_EQ(run_check(check_version(direct.url(), CURRENT_VERSION, proxies)), UPDATE_AVAILABLE);
  EXPECT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(direct.requests().size(), 1u);
}

TEST_F(ProxyEnvironment, HttpsThroughAProxyAsksForATunnel) {
  LoopbackServer proxy(
      [](const std::string&) { return "HTTP/1.1 407 Proxy Authentication Required\r\ncontent-length: 0\r\n\r\n"; });
  set({{"HTTPS_PROXY", "http://user:p%40ss@" + proxy.authority()}});
  EXPECT_EQ(check_through_environment("https://updates.kestrune.invalid:5001/version/kestrune/update/latest"),
            NO_UPDATE);
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0],
            "CONNECT updates.kestrune.invalid:5001 HTTP/1.1\r\nhost: updates.kestrune.invalid:5001\r\n"
            "proxy-authorization: Basic dXNlcjpwQHNz\r\n\r\n");
}

TEST_F(ProxyEnvironment, ProxyCredentialsStayWithTheirHostAcrossRedirects) {
  LoopbackServer proxy([](const std::string& request) {
    std::string target = request_target(request);
    if (target == UPDATE_URL) {
      return http_reply("", "302 Found", "location: /same-host\r\n");
    }
    if (target == "http://updates.kestrune.invalid:5001/same-host") {
      return http_reply("", "307 Temporary Redirect", "location: http://mirror.kestrune.invalid:5001/v\r\n");
    }
    return http_reply(OTHER_VERSION_BODY);
  });
  set({{"HTTP_PROXY", "http://user:p%40ss@" + proxy.authority()}});
  EXPECT_EQ(check_through_environment(UPDATE_URL), UPDATE_AVAILABLE);
  auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1],
            "GET http://updates.kestrune.invalid:5001/same-host HTTP/1.1\r\naccept: */*\r\n"
            "proxy-authorization: Basic dXNlcjpwQHNz\r\nreferer: " +
                UPDATE_URL + "\r\nhost: updates.kestrune.invalid:5001\r\n\r\n");
  EXPECT_EQ(requests[2],
            "GET http://mirror.kestrune.invalid:5001/v HTTP/1.1\r\naccept: */*\r\n"
            "referer: http://updates.kestrune.invalid:5001/same-host\r\n"
            "host: mirror.kestrune.invalid:5001\r\n\r\n");
}

struct ProxyAddressCase {
  std::string value;
  bool usable;
  bool tls = false;
  std::string host;
  unsigned port = 0;
  std::optional<std::string> authorization;
};

TEST(ParseProxyAddress, ReadsUrlsAndHostPort) {
  const ProxyAddressCase cases[] = {
      {"http://proxy.example:3128", true, false, "proxy.example", 3128, std::nullopt},
      {"proxy.example:3128", true, false, "proxy.example", 3128, std::nullopt},
      {"proxy.example", true, false, "proxy.example", 80, std::nullopt},
      {"HTTPS://proxy.example", true, true, "proxy.example", 443, std::nullopt},
      {"http://[::1]:8080", true, false, "::1", 8080, std::nullopt},
      {"http://a%20b:c%3Ad@proxy.example:1", true, false, "proxy.example", 1, "Basic YSBiOmM6ZA=="},
      {"http://user@proxy.example:1", true, false, "proxy.example", 1, std::nullopt},  // no password
      {"socks5://proxy.example:1080", false, false, "", 0, std::nullopt},
      {"", false, false, "", 0, std::nullopt},
      {"http://", false, false, "", 0, std::nullopt},
      {"http://proxy.example:70000", false, false, "", 0, std::nullopt},
  };
  for (const ProxyAddressCase& c : cases) {
    std::optional<ProxyAddress> proxy = parse_proxy_address(c.value);
    ASSERT_EQ(proxy.has_value(), c.usable) << c.value;
    if (!proxy) continue;
    EXPECT_EQ(proxy->tls, c.tls) << c.value;
    EXPECT_EQ(proxy->host, c.host) << c.value;
    EXPECT_EQ(proxy->port, c.port) << c.value;
    EXPECT_EQ(proxy->authorization, c.authorization) << c.value;
  }
}

struct BypassCase {
  std::string no_proxy;
  std::string host;
  bool bypasses;
};

TEST(BypassesProxy, MatchesNamesAddressesAndRanges) {
  const BypassCase cases[] = {
      {"", "example.org", false},
      {"*", "example.org", true},
      {"example.org", "example.org", true},
      {"example.org", "EXAMPLE.org", true},
      {"example.org", "www.example.org", true},
      {"example.org", "badexample.org", false},
      {".example.org", "example.org", true},
      {".example.org", "www.example.org", true},
      {" other.net , example.org ", "example.org", true},
      {"other.net,,", "example.org", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"10.0.0.0/8", "10.20.30.40", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.1.77/24", "192.168.1.1", true},
      {"::1", "[::1]", true},
      {"fd00::/8", "[fd12::1]", true},
      {"fd00::/8", "10.0.0.1", false},
      {"127.0.0.1", "localhost", false},
  };
  for (const BypassCase& c : cases) {
    EXPECT_EQ(bypasses_proxy(c.no_proxy, c.host), c.bypasses) << "'" << c.no_proxy << "' / " << c.host;
  }
}

}  // namespace
}  // namespace kestrune::update
