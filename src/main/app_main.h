#pragma once

namespace kestrune {

// Runs the program on the main thread; returns only by a fatal failure (an exception).
void app_main();

// The process's start: runs app_main and returns the exit status, 101 when it failed fatally.
// The arguments are not looked at.
int program_entry(int argc, char** argv);

}  // namespace kestrune
