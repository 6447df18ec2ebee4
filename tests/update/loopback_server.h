#pragma once
// A tiny HTTP server on 127.0.0.1 for the update check's tests: it records each request's bytes
// and answers with whatever raw bytes the test's responder gives, then closes the connection.
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include <functional>
#include <optional>
#include <ostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "update/update_check.h"

namespace kestrune::update::testing {

// The version the checks of these tests run as: a server announcing exactly this one has no update.
inline const std::string CURRENT_VERSION = "0.1.1";

class LoopbackServer {
 public:
  // The raw bytes to send; `keep_open` then holds the connection open without ever ending it.
  struct Reply {
    Reply(std::string bytes, bool keep_open = false) : bytes(std::move(bytes)), keep_open(keep_open) {}
    Reply(const char* bytes) : Reply(std::string(bytes)) {}
    std::string bytes;
    bool keep_open;
  };
  // Given the request's bytes, yields the reply.
  using Responder = std::function<Reply(const std::string& request)>;

  // With `tls`, the server speaks HTTPS with that context's certificate.
  explicit LoopbackServer(Responder responder, boost::asio::ssl::context* tls = nullptr)
      : responder_(std::move(responder)), tls_(tls), acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    boost::asio::co_spawn(io_, accept_loop(), boost::asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }

  ~LoopbackServer() {
    io_.stop();
    thread_.join();
  }

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  std::string authority() const { return "127.0.0.1:" + std::to_string(port()); }
  std::string url(const std::string& path = "/version/kestrune/update/latest") const {
    return (tls_ ? "https://" : "http://") + authority() + path;
  }

  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  boost::asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::asio::ip::tcp::socket socket = co_await acceptor_.async_accept(boost::asio::use_awaitable);
      boost::asio::co_spawn(io_, serve(std::move(socket)), boost::asio::detached);
    }
  }

  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket) {
    if (!tls_) {
      co_await serve_on(socket);
      co_return;
    }
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> secure(std::move(socket), *tls_);
    try {
      co_await secure.async_handshake(boost::asio::ssl::stream_base::server, boost::asio::use_awaitable);
    } catch (const boost::system::system_error&) {
      co_return;  // the client turned the certificate down
    }
    co_await serve_on(secure);
  }

  template <class Stream>
  boost::asio::awaitable<void> serve_on(Stream& socket) {
    try {
      std::string request;
      co_await boost::asio::async_read_until(socket, boost::asio::dynamic_buffer(request), "\r\n\r\n",
                                             boost::asio::use_awaitable);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      Reply reply = responder_(request);
      co_await boost::asio::async_write(socket, boost::asio::buffer(reply.bytes), boost::asio::use_awaitable);
      if (!reply.keep_open) {
        socket.lowest_layer().shutdown(boost::asio::socket_base::shutdown_send);
      }
      // Waits until the client goes away (or the server stops), so that it can read to the end.
      char byte;
      co_await socket.async_read_some(boost::asio::buffer(&byte, 1), boost::asio::use_awaitable);
    } catch (const boost::system::system_error&) {
      // The client closed the connection.
    }
  }

  Responder responder_;
  boost::asio::ssl::context* tls_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

// A whole reply with a content-length.
inline std::string http_reply(const std::string& body, const std::string& status = "200 OK",
                              const std::string& headers = "content-type: application/json\r\n") {
  return "HTTP/1.1 " + status + "\r\n" + headers + "content-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The request line's target, e.g. "/hop/3".
inline std::string request_target(const std::string& request) {
  std::size_t start = request.find(' ') + 1;
  return request.substr(start, request.find(' ', start) - start);
}

// One canned reply of the test server and what the check must yield for it.
struct ServerReplyCase {
  std::string name;
  std::string reply;
  UpdateCheckResult expected;
};

inline std::ostream& operator<<(std::ostream& os, const ServerReplyCase& c) { return os << c.name; }

// Runs one check to its end on a fresh io_context and returns what it yielded.
inline UpdateCheckResult run_check(boost::asio::awaitable<UpdateCheckResult> check) {
  boost::asio::io_context io;
  std::optional<UpdateCheckResult> result;
  boost::asio::co_spawn(io, std::move(check), [&](std::exception_ptr failure, UpdateCheckResult value) {
    if (!failure) result = value;
  });
  io.run();
  EXPECT_TRUE(result.has_value()) << "the check ended without a result";
  return result.value_or(0);
}

}  // namespace kestrune::update::testing
