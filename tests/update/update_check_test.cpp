/*
 * Tests the update check against local HTTP servers that send fixed reply bytes, and checks the
 * result of `request_version` for each reply. A global environment clears proxy variables before
 * any test runs, so every request goes straight to the loopback server. A parameterised suite maps
 * raw replies to `NO_UPDATE` or `UPDATE_AVAILABLE`, covering charsets, framing and malformed
 * input. Separate tests pin the exact request bytes, comparison with the caller's version,
 * unusable or refused addresses, and a server that goes silent.
 */
#include "update/update_check.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "loopback_server.h"
#include "update/version_check.h"

namespace kestrune::update {
namespace {

using testing::CURRENT_VERSION;
using testing::http_reply;
using testing::LoopbackServer;
using testing::request_target;
using testing::run_check;
using testing::ServerReplyCase;

// Each of these names is unset once, before the first test, so no inherited setting can redirect
// or change a request.
constexpr const char* PROXY_VARIABLES[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",   "ALL_PROXY",
                                           "all_proxy",  "NO_PROXY",   "no_proxy",    "REQUEST_METHOD"};

// The checks must talk to the loopback servers only, whatever proxies the machine names.
class WithoutProxyEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* name : PROXY_VARIABLES) unsetenv(name);
  }
};
// Registering at static initialisation puts the environment in place before `RUN_ALL_TESTS`;
// googletest takes ownership of the object, so it is never deleted here.
const auto* const without_proxy_environment = ::testing::AddGlobalTestEnvironment(new WithoutProxyEnvironment);

// Sets environment variables for one test and clears them again.
class ScopedEnvironment {
 public:
  // Each variable is overwritten (the third argument is 1), so the given value wins over any
  // existing one.
  explicit ScopedEnvironment(std::map<std::string, std::string> values) : values_(std::move(values)) {
    for (const auto& [name, value] : values_) setenv(name.c_str(), value.c_str(), 1);
  }
  // The variables are removed rather than restored, so a value that existed before construction is
  // gone afterwards.
  ~ScopedEnvironment() {
    for (const auto& [name, value] : values_) unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::string> values_;
};

// `data` is spliced in unescaped, so callers can pass JSON escapes or raw invalid bytes straight
// into the string value.
std::string version_body(const std::string& data) { return R"({"code":0,"data":")" + data + R"(","message":""})"; }

const std::string GZIPPED_OTHER_VERSION(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\x4a\xce\x4f\x49\x55\xb2\x32\xd0\x51\x4a\x49\x2c\x49\x54\xb2"
    "\x52\x32\xd0\x33\xd4\x33\x52\xd2\x51\xca\x4d\x2d\x2e\x4e\x4c\x07\x4a\x29\x29\xd5\x02\x00\x8e\x94\xa7\x21\x26"
    "\x00\x00\x00",
    58);

// 乗 is 81 5C in GBK: read as GBK the message holds it and the data 0.1.2 follows; read as
// UTF-8, 5C is a backslash that escapes the closing quote and the text breaks.
const std::string GBK_BODY = "{\"code\":0,\"message\":\"\x81\x5C\",\"data\":\"0.1.2\"}";

// Builds a chunked transfer body: each piece is preceded by its length in hex. For example, the
// 5-byte piece `{"cod` becomes `5\r\n{"cod\r\n`, and a zero-length chunk with an empty trailer
// ends the body.
std::string chunked(std::initializer_list<std::string> pieces) {
  std::string body;
  char size[16];
  for (const std::string& piece : pieces) {
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    body += size + piece + "\r\n";
  }
  return body + "0\r\n\r\n";
}

// Each case pairs a name, the raw bytes the server sends back, and the result the check must
// produce.
class UpdateCheckReply : public ::testing::TestWithParam<ServerReplyCase> {};

TEST_P(UpdateCheckReply, YieldsTheExpectedResult) {
  const ServerReplyCase& c = GetParam();
  // The server ignores the request text and answers every connection with the case's reply.
  LoopbackServer server([&](const std::string&) { return c.reply; });
  EXPECT_EQ(run_check(request_version(server.url(), CURRENT_VERSION)), c.expected);
}

// Taken together, the cases show that the version is compared for exact equality after JSON
// unescaping, not ordered. Older, empty, prefixed or padded versions all count as an update. A
// record is accepted as an object with code, data and message in any order, or as a three-element
// array. The HTTP status is ignored when the body parses. Over-eight-megabytes sends 9 << 20 =
// 9437184 filler bytes and still parses.
INSTANTIATE_TEST_SUITE_P(
    Replies, UpdateCheckReply,
    ::testing::Values(
        ServerReplyCase{"same_version", http_reply(version_body("0.1.1")), NO_UPDATE},
        ServerReplyCase{"same_version_any_code_and_message",
                        http_reply(R"({"message":"whatever","code":255,"data":"0.1.1"})"), NO_UPDATE},
        ServerReplyCase{"same_version_escaped", http_reply(version_body("0.1.\\u0031")), NO_UPDATE},
        ServerReplyCase{"newer_version", http_reply(version_body("0.1.2")), UPDATE_AVAILABLE},
        ServerReplyCase{"older_version", http_reply(version_body("0.1.0")), UPDATE_AVAILABLE},
        ServerReplyCase{"longer_version", http_reply(version_body("0.1.10")), UPDATE_AVAILABLE},
        ServerReplyCase{"empty_version", http_reply(version_body("")), UPDATE_AVAILABLE},
        ServerReplyCase{"prefixed_version", http_reply(version_body("v0.1.1")), UPDATE_AVAILABLE},
        ServerReplyCase{"version_with_space", http_reply(version_body("0.1.1 ")), UPDATE_AVAILABLE},
        ServerReplyCase{"array_reply", http_reply(R"([200,"0.1.2","ok"])"), UPDATE_AVAILABLE},
        ServerReplyCase{"invalid_utf8_in_data", http_reply(version_body("0.1.\xFF")), UPDATE_AVAILABLE},
        ServerReplyCase{"not_found_with_valid_body", http_reply(version_body("0.1.2"), "404 Not Found"),
                        UPDATE_AVAILABLE},
        ServerReplyCase{"server_error_with_valid_body", http_reply(version_body("0.2.0"), "500 Internal Server Error"),
                        UPDATE_AVAILABLE},
        ServerReplyCase{"html_error_page",
                        http_reply("<html><body>502</body></html>", "502 Bad Gateway", "content-type: text/html\r\n"),
                        NO_UPDATE},
        ServerReplyCase{"empty_body", http_reply(""), NO_UPDATE},
        ServerReplyCase{"invalid_record", http_reply(R"({"code":0,"data":"0.1.2"})"), NO_UPDATE},
        ServerReplyCase{"utf8_byte_order_mark", http_reply("\xEF\xBB\xBF" + version_body("0.1.2")), UPDATE_AVAILABLE},
        ServerReplyCase{"utf16le_with_mark_whatever_the_label",
                        http_reply(std::string("\xFF\xFE[\0"
                                               "1\0,\0\"\0"
                                               "2\0\"\0,\0\"\0\"\0]\0",
                                               22),
                                   "200 OK", "content-type: application/json; charset=utf-8\r\n"),
                        UPDATE_AVAILABLE},
        ServerReplyCase{"gbk_charset",
                        http_reply(GBK_BODY, "200 OK", "content-type: application/json; charset=GBK\r\n"),
                        UPDATE_AVAILABLE},
        ServerReplyCase{"gbk_charset_quoted_lower_case",
                        http_reply(GBK_BODY, "200 OK", "content-type: application/json; charset=\"gbk\"\r\n"),
                        UPDATE_AVAILABLE},
        ServerReplyCase{"gbk_body_read_as_utf8_without_charset", http_reply(GBK_BODY), NO_UPDATE},
        ServerReplyCase{"unknown_label_is_utf8",
                        http_reply(GBK_BODY, "200 OK", "content-type: application/json; charset=klingon\r\n"),
                        NO_UPDATE},
        ServerReplyCase{"unknown_label_decodes_utf8",
                        http_reply(version_body("0.1.1\xE2\x80\x94"), "200 OK",
                                   "content-type: application/json; charset=klingon\r\n"),
                        UPDATE_AVAILABLE},
        ServerReplyCase{"unparsable_content_type_is_utf8",
                        http_reply(GBK_BODY, "200 OK", "content-type: application/json charset=GBK\r\n"), NO_UPDATE},
        ServerReplyCase{
            "gzip_body_not_decompressed",
            http_reply(GZIPPED_OTHER_VERSION, "200 OK", "content-type: application/json\r\ncontent-encoding: gzip\r\n"),
            NO_UPDATE},
        ServerReplyCase{"chunked_body",
                        "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n" +
                            chunked({"{\"cod", "e\":0,\"data\":\"0.1.2\",\"message\"", ":\"\"", "}"}),
                        UPDATE_AVAILABLE},
        ServerReplyCase{"body_until_the_connection_closes", "HTTP/1.1 200 OK\r\n\r\n" + version_body("0.1.2"),
                        UPDATE_AVAILABLE},
        ServerReplyCase{"body_shorter_than_announced",
                        "HTTP/1.1 200 OK\r\ncontent-length: 500\r\n\r\n" + version_body("0.1.2"), NO_UPDATE},
        ServerReplyCase{"malformed_chunk", "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n",
                        NO_UPDATE},
        ServerReplyCase{"not_http", "SSH-2.0-OpenSSH_9.2\r\n\r\n", NO_UPDATE},
        ServerReplyCase{"body_over_eight_megabytes",
                        http_reply(R"({"code":0,"data":"0.1.2","message":")" + std::string(9 << 20, 'x') + "\"}"),
                        UPDATE_AVAILABLE}),
    [](const ::testing::TestParamInfo<ServerReplyCase>& info) { return info.param.name; });

// The request must carry only lower-case accept and host headers on a fixed path. host must equal
// the server's authority, and no other header may appear.
TEST(UpdateCheck, SendsExactlyTheRequestLineAcceptAndHost) {
  LoopbackServer server([](const std::string&) { return http_reply(version_body("0.1.1")); });
  EXPECT_EQ(run_check(request_version(server.url(), CURRENT_VERSION)), NO_UPDATE);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0],
            "GET /version/kestrune/update/latest HTTP/1.1\r\naccept: */*\r\nhost: " + server.authority() + "\r\n\r\n");
}

// One server answers with "2.0.0-rc.1" to three checks. Only the matching caller version gives
// `NO_UPDATE`, and an empty caller version differs from it. Three recorded requests show that no
// result is reused between checks.
TEST(UpdateCheck, ComparesWithTheVersionTheCallerNames) {
  LoopbackServer server([](const std::string&) { return http_reply(version_body("2.0.0-rc.1")); });
  EXPECT_EQ(run_check(request_version(server.url(), "2.0.0-rc.1")), NO_UPDATE);
  EXPECT_EQ(run_check(request_version(server.url(), CURRENT_VERSION)), UPDATE_AVAILABLE);
  EXPECT_EQ(run_check(request_version(server.url(), "")), UPDATE_AVAILABLE);
  EXPECT_EQ(server.requests().size(), 3u);
}

// The server is destroyed at the end of the inner block, so its port no longer accepts
// connections. The refused connection must end in `NO_UPDATE`, not an error or a hang.
TEST(UpdateCheck, ConnectionRefusedYieldsNoUpdate) {
  std::string url;
  {
    LoopbackServer closed([](const std::string&) { return ""; });
    url = closed.url();
  }  // nothing listens on its port any more
  EXPECT_EQ(run_check(request_version(url, CURRENT_VERSION)), NO_UPDATE);
}

// The addresses cover no text, no scheme, a non-HTTP scheme, a missing host, and port 99999, which
// is above the 65535 limit. Streaming the address labels whichever one fails.
TEST(UpdateCheck, UnusableAddressesYieldNoUpdate) {
  for (const char* url : {"", "not an address", "ftp://127.0.0.1/x", "http:///no-host", "http://127.0.0.1:99999/"}) {
    EXPECT_EQ(run_check(request_version(url, CURRENT_VERSION)), NO_UPDATE) << url;
  }
}

// Both stalls leave the check waiting for bytes that never come: one sends nothing, the other
// promises 100 body bytes but sends only a few.
TEST(UpdateCheck, ServerThatStopsAnsweringKeepsTheCheckPending) {
  const std::string stalls[] = {
      "",                                                            // not a byte
      "HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\n{\"code\":0,",  // part of the body
  };
  for (const std::string& stall : stalls) {
    // Each loop pass starts a fresh server and `io_context`, so a stalled connection from the
    // first stall cannot affect the second.
    LoopbackServer server([&](const std::string&) { return LoopbackServer::Reply(stall, true); });
    boost::asio::io_context io;
    bool answered = false;
    // The completion handler only records that the check finished, so any exception or result
    // counts as an answer.
    boost::asio::co_spawn(io, request_version(server.url(), CURRENT_VERSION),
                          [&](std::exception_ptr, UpdateCheckResult) { answered = true; });
    // No time-out ends the check: once the server has the request, and a while after, it still
    // waits, until its runtime stops. A loaded machine may take long to deliver the request.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Runs the context in 20 ms slices until the server has recorded the request, the check has
    // answered, or 30 seconds pass. If the limit is reached with no request, the size check below
    // fails.
    while (server.requests().empty() && !answered && std::chrono::steady_clock::now() < give_up) {
      io.run_for(std::chrono::milliseconds(20));
    }
    // The extra 300 ms gives a finished check time to call its handler, so a premature answer
    // would be seen.
    io.run_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(answered) << stall;
    EXPECT_EQ(server.requests().size(), 1u);
    // Stopping the context abandons the pending check before `io` and the server go out of scope.
    io.stop();
  }
}

}  // namespace
}  // namespace kestrune::update
