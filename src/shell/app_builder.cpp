/*
 * The builder starts with a handler that rejects every command as not found; command_handler
 * replaces it and returns the builder.
 */
#include "shell/shell.h"

#include <utility>

namespace kestrune::shell {

void reject_unknown_command(CommandRequest request) {
  request.resolver.reject("command " + request.command + " not found");
}

AppBuilder::AppBuilder() : handler_(reject_unknown_command) {}

AppBuilder& AppBuilder::command_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

}  // namespace kestrune::shell
