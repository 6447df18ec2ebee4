#pragma once
// The answer to one call of the page's bridge, usable from any thread.
#include <atomic>
#include <memory>

#include <nlohmann/json.hpp>

typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;

namespace kestrune::shell::gtk {

class PageReply {
 public:
  // Takes a reference on `reply`; must be made on the main thread.
  static std::shared_ptr<PageReply> hold(WebKitScriptMessageReply* reply);

  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;
  // A reply released unanswered tells the bridge to leave the call pending.
  ~PageReply();

  // Each may be called from any thread; the first answer counts, later ones are ignored.
  void fulfil(const nlohmann::json& value);
  void reject(const nlohmann::json& error);

 private:
  explicit PageReply(WebKitScriptMessageReply* reply) : reply_(reply) {}
  void send(nlohmann::json answer);

  WebKitScriptMessageReply* reply_;
  std::atomic<bool> answered_{false};
};

// Turns a JSON value into the text the bridge reads, with ill-formed UTF-8 replaced.
std::string to_json_text(const nlohmann::json& value);

}  // namespace kestrune::shell::gtk
