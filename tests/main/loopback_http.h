#pragma once
// A tiny HTTP server on 127.0.0.1 that answers every request with the body it was last given.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace kestrune::testing {

class LoopbackHttpServer {
 public:
  // Without a body the server hangs up on each request without a reply.
  explicit LoopbackHttpServer(std::optional<std::string> body) : body_(std::move(body)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ::close(listener_);
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackHttpServer() {
    ::shutdown(listener_, SHUT_RDWR);  // wakes the blocked accept
    thread_.join();
    ::close(listener_);
  }
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_; }

  void set_body(std::optional<std::string> body) {
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
  }

 private:
  void serve() {
    for (;;) {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      ++requests_;
      std::optional<std::string> body;
      {
        std::lock_guard lock(mutex_);
        body = body_;
      }
      if (!body) {
        ::close(connection);
        continue;
      }
      const std::string reply =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body->size()) +
          "\r\nConnection: close\r\n\r\n" + *body;
      for (std::size_t sent = 0; sent < reply.size();) {
        const ssize_t put = ::send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (put <= 0) break;
        sent += static_cast<std::size_t>(put);
      }
      ::close(connection);
    }
  }

  std::mutex mutex_;
  std::optional<std::string> body_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// The one update server of the test process, reached as the HTTP proxy of every update
// check: the check reads the proxy settings once per process, so the address never changes.
// The program's own update host stays as built.
inline LoopbackHttpServer& update_server_as_proxy() {
  static LoopbackHttpServer* const server = [] {
    auto* created = new LoopbackHttpServer(std::nullopt);
    for (const char* name : {"HTTP_PROXY", "http_proxy"}) ::setenv(name, created->address().c_str(), 1);
    for (const char* name : {"ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy", "REQUEST_METHOD"}) ::unsetenv(name);
    return created;
  }();
  return *server;
}

}  // namespace kestrune::testing
