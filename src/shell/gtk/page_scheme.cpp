/*
 * Serves the embedded page files to WebKit through the custom URI scheme PAGE_SCHEME. Each request
 * is checked against the page origin and looked up with serve_page_request. It is then finished
 * either with a GIO error or with a 200 response carrying the body, content type and extra
 * headers. The scheme is also registered as secure and CORS-enabled.
 */
#include "shell/gtk/page_scheme.h"

#include <string>

#include <webkit2/webkit2.h>

#include "shell/gtk/main_thread.h"
#include "shell/page_origin.h"

namespace kestrune::shell::gtk {
namespace {

// Finishing with an error ends the request, so each request is finished once, either here or with
// the response below.
void refuse(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void answer_page_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* assets = static_cast<const EmbeddedAssets*>(data);
  const std::string address = webkit_uri_scheme_request_get_uri(request);
  // A scheme-relative link would reach this handler with any host; only ours is served.
  if (!is_page_address(address)) {
    refuse(request, G_IO_ERROR_PERMISSION_DENIED, address + " is not on the page's origin");
    return;
  }
  auto response = serve_page_request(*assets, PAGE_ORIGIN, address);
  if (!response) {
    refuse(request, G_IO_ERROR_NOT_FOUND, "no page file for " + address);
    return;
  }

  // The body moves to the heap and the GBytes owns it, deleting it when its last reference goes,
  // so the stream can outlive this function without a copy of the data.
  auto* body = new std::string(std::move(response->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer owned) { delete static_cast<std::string*>(owned); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The length is given up front from the byte count.
  WebKitURISchemeResponse* answer =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(answer, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(answer, response->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer);
  // Once the request holds the response, these local references are released.
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const EmbeddedAssets* assets) {
  const std::string scheme(PAGE_SCHEME);
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        guarded("serving a page file", [&] { answer_page_request(request, data); });
      },
      const_cast<EmbeddedAssets*>(assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace kestrune::shell::gtk
