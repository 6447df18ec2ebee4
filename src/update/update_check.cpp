/*
 * Runs one update check: fetches the URL through the given proxies, or the process-wide ones,
 * decodes the body by its charset, reads the reply record and compares its data text with the
 * current version. Any failure along the way ends as NO_UPDATE.
 */
#include "update/update_check.h"

#include <optional>
#include <string_view>
#include <variant>

#include "update/http_client.h"
#include "update/response_data.h"
#include "update/text_decoding.h"
#include "update/version_check.h"

namespace kestrune::update {
namespace {

// The environment's proxies are read once per process, by the first check.
const ProxySettings& process_proxies() {
  // A function-local static is initialized once, thread-safely, so environment changes after the
  // first check are not seen.
  static const ProxySettings proxies = proxies_from_environment();
  return proxies;
}

UpdateCheckResult compare_with_current(std::string_view reply_text, std::string_view current_version) {
  ResponseDecodeResult decoded = decode_response_data(reply_text);
  const auto* record = std::get_if<ResponseData>(&decoded);
  if (!record) return NO_UPDATE;
  // An exact byte comparison that ignores code: "1.2" against "1.2.0" reports UPDATE_AVAILABLE.
  return record->data == current_version ? NO_UPDATE : UPDATE_AVAILABLE;
}

}  // namespace

boost::asio::awaitable<UpdateCheckResult> check_version(std::string url, std::string current_version,
                                                        ProxySettings proxies) {
  try {
    HttpReply reply = co_await http_get(std::move(url), std::move(proxies), no_proxy_from_environment());
    std::optional<std::string_view> content_type;
    // The view refers to reply's own string, which lives until the co_return below.
    if (reply.content_type) content_type = *reply.content_type;
    co_return compare_with_current(decode_reply_text(content_type, reply.body), current_version);
  } catch (...) {
    // Whatever went wrong, the answer is only that no other version is known.
    co_return NO_UPDATE;
  }
}

boost::asio::awaitable<UpdateCheckResult> request_version(std::string url, std::string current_version) {
  co_return co_await check_version(std::move(url), std::move(current_version), process_proxies());
}

}  // namespace kestrune::update
