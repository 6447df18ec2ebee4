/*
 * program_entry prepares the process for splits, then runs app_main, which gives the shell builder
 * the command handler and the configuration and starts it. The builder's run hands back a failure
 * text, which app_main turns into an exception. program_entry prints any exception to standard
 * error and returns status 101.
 */
#include "main/app_main.h"

#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>

#include "main/app_config.h"
#include "main/dispatch.h"
#include "shell/shell.h"
#include "splitter/split_process.h"

namespace kestrune {
namespace {

constexpr int FATAL_FAILURE_STATUS = 101;

}  // namespace

void app_main() {
  shell::AppBuilder builder;
  // Every command call of the page goes to this one handler.
  builder.command_handler(dispatch_command);
  const std::string failure = builder.run(make_app_config());
  throw std::runtime_error("error while running the application through the window shell: " + failure);
}

int program_entry(int, char**) {
  prepare_process_for_splits();
  try {
    app_main();
    return 0;
  } catch (const std::exception& failure) {
    std::cerr << failure.what() << '\n';
  } catch (...) {
    std::cerr << "error while running the application: unknown failure\n";
  }
  return FATAL_FAILURE_STATUS;
}

}  // namespace kestrune
