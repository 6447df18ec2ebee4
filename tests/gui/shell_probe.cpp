// The real window shell and page with a command handler made for testing the shell's
// delivery of events and answers:
//   "emit_then_resolve" {count}: a worker emits "probe" events 0..count-1, then resolves true
//   "drop": a worker releases the request unanswered
//   "echo" {...}: resolves with the arguments; "refuse": rejects with a text
// Any other name is rejected as unknown.
#include <iostream>
#include <thread>

#include "main/app_config.h"
#include "shell/shell.h"

namespace {

using kestrune::shell::CommandRequest;
using kestrune::shell::Json;

void probe_command(CommandRequest request) {
  if (request.command == "emit_then_resolve") {
    std::thread([request = std::move(request)]() mutable {
      const int count = request.arguments.value("count", 0);
      for (int i = 0; i < count; ++i) request.window.emit("probe", i);
      request.resolver.resolve(true);
    }).detach();
  } else if (request.command == "drop") {
    std::thread([request = std::move(request)] {}).detach();
  } else if (request.command == "echo") {
    request.resolver.resolve(request.arguments);
  } else if (request.command == "refuse") {
    request.resolver.reject("refused");
  } else {
    kestrune::shell::reject_unknown_command(std::move(request));
  }
}

}  // namespace

int main() {
  kestrune::shell::AppBuilder builder;
  builder.command_handler(probe_command);
  std::cerr << "shell_probe: " << builder.run(kestrune::make_app_config()) << '\n';
  return 101;
}
