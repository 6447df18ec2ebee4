#pragma once
// The window shell: one window with an embedded web view that shows the page files, delivers
// the page's command calls to the program and carries events and answers back.
#include <string>

#include "shell/app_config.h"
#include "shell/command.h"

namespace kestrune::shell {

// The handler a fresh builder has: rejects every command as unknown.
void reject_unknown_command(CommandRequest request);

class AppBuilder {
 public:
  AppBuilder();

  // Receives, on the main thread, every call of the page that the shell does not serve itself.
  AppBuilder& command_handler(CommandHandler handler);

  // Opens the windows and runs the event loop. The process ends with status 0 when the window
  // has been destroyed, so this returns only when the shell cannot start or its event handling
  // fails, with a description of the failure.
  [[nodiscard]] std::string run(AppConfig config);

 private:
  CommandHandler handler_;
};

}  // namespace kestrune::shell
