#include "main/dispatch.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "main/settings.h"
#include "main/task_runtime.h"
#include "splitter/split_job.h"
#include "update/update_check.h"

namespace kestrune {

namespace {

using shell::CommandRequest;
using shell::CommandResolver;
using shell::Json;

constexpr std::string_view SPLITTER_FILE = "splitter_file";
constexpr std::string_view REQUEST_VERSION = "request_version";
constexpr std::string_view FILE_PATH = "filePath";
constexpr std::string_view PROGRESS_EVENT = "percentage";

// A command argument that is missing or of the wrong type.
class ArgumentError : public std::runtime_error {
 public:
  ArgumentError(std::string_view key, std::string_view command, std::string_view reason)
      : std::runtime_error("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                           "`: " + std::string(reason)) {}
};

std::string with_article(std::string_view type_name) {
  // nlohmann's names: null, boolean, number, string, array, object, binary, discarded.
  if (type_name == "null") return "null";
  const bool vowel = !type_name.empty() && std::string_view("aeiou").find(type_name[0]) != std::string_view::npos;
  return (vowel ? "an " : "a ") + std::string(type_name);
}

// The string value of one named argument, taken verbatim; no other JSON type is converted.
std::string string_argument(const Json& arguments, std::string_view key, std::string_view command) {
  if (!arguments.is_object()) {
    throw ArgumentError(key, command,
                        "missing key (the arguments are " + with_article(arguments.type_name()) + ", not an object)");
  }
  const auto found = arguments.find(key);
  if (found == arguments.end()) throw ArgumentError(key, command, "missing key");
  if (!found->is_string()) {
    throw ArgumentError(key, command, "expected a string, found " + with_article(found->type_name()));
  }
  return found->get<std::string>();
}

// Ends a command's task on a failure of its body: the text goes to the error output and the
// page's call is rejected with it, so the page is not left waiting for good.
void end_on_failure(CommandResolver& resolver, std::exception_ptr failure) {
  std::string text;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    text = error.what();
  } catch (...) {
    text = "the command ended on a failure of unknown type";
  }
  runtime::report_failure(text);
  resolver.reject(Json(std::move(text)));
}

// Runs the split job with progress going to the calling window as "percentage" events; the
// window handle is released when the job ends.
void run_split(const std::string& file_path, const shell::Window window) {
  splitter_file(file_path,
                [&window](const std::string& text) { window.emit(std::string(PROGRESS_EVENT), Json(text)); });
}

// Runs one whole split on the worker that runs this task; answers null after the job has
// sent its last progress line.
void splitter_file_task(CommandRequest request) {
  std::string file_path;
  try {
    file_path = string_argument(request.arguments, FILE_PATH, SPLITTER_FILE);
  } catch (const ArgumentError& error) {
    request.resolver.reject(Json(error.what()));
    return;
  }

  try {
    run_split(file_path, std::move(request.window));
  } catch (...) {
    end_on_failure(request.resolver, std::current_exception());
    return;
  }
  request.resolver.resolve(Json(nullptr));
}

// Asks the built-in update server about the built-in version; the worker is given back to the
// pool while the request waits.
boost::asio::awaitable<void> request_version_task(CommandResolver resolver) {
  update::UpdateCheckResult result{};
  try {
    result = co_await update::request_version(std::string(settings::UPDATE_CHECK_URL),
                                              std::string(settings::CURRENT_VERSION));
  } catch (...) {
    end_on_failure(resolver, std::current_exception());
    co_return;
  }
  resolver.resolve(Json(result));
}

}  // namespace

void dispatch_command(CommandRequest request) {
  // std::string's equality compares the length first, then the bytes: exact and case-sensitive.
  if (request.command == SPLITTER_FILE) {
    runtime::start_task([request = std::move(request)]() mutable { splitter_file_task(std::move(request)); });
    return;
  }
  if (request.command == REQUEST_VERSION) {
    // The command reads no argument and sends no event: only the resolver goes to the task.
    runtime::start_task(request_version_task(std::move(request.resolver)));
    return;
  }
  request.resolver.reject(Json("command " + request.command + " not found"));
}

}  // namespace kestrune
