/*
 * Wraps one held WebKit script-message reply as an answer-once object usable from any thread.
 * fulfil and reject send {ok, value} or {ok: false, error} as JSON text, and the destructor sends
 * {pending:true} if neither was called. The atomic flag picks the single answer, and each answer
 * is posted to the main thread, where return_answer delivers it and drops hold's reference.
 */
#include "shell/gtk/page_reply.h"

#include <webkit2/webkit2.h>

#include "shell/gtk/main_thread.h"

namespace kestrune::shell::gtk {
namespace {

JSCContext* reply_context() {
  static JSCContext* context = jsc_context_new();
  return context;
}

void return_answer(WebKitScriptMessageReply* reply, const std::string& text) {
  JSCValue* value = jsc_value_new_string(reply_context(), text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(reply);
}

}  // namespace

std::string to_json_text(const nlohmann::json& value) {
  // Compact output with non-ASCII characters escaped; ill-formed UTF-8 is replaced instead of
  // throwing.
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::shared_ptr<PageReply> PageReply::hold(WebKitScriptMessageReply* reply) {
  return std::shared_ptr<PageReply>(new PageReply(webkit_script_message_reply_ref(reply)));
}

PageReply::~PageReply() {
  if (answered_.exchange(true)) return;
  auto* reply = reply_;
  post_to_main([reply] { return_answer(reply, R"({"pending":true})"); });
}

void PageReply::fulfil(const nlohmann::json& value) { send({{"ok", true}, {"value", value}}); }

void PageReply::reject(const nlohmann::json& error) { send({{"ok", false}, {"error", error}}); }

void PageReply::send(nlohmann::json answer) {
  if (answered_.exchange(true)) return;
  auto* reply = reply_;
  post_to_main([reply, text = to_json_text(answer)] { return_answer(reply, text); });
}

}  // namespace kestrune::shell::gtk
