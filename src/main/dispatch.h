#pragma once
// The program's handler for the page's command calls.
#include "shell/command.h"

namespace kestrune {

// Starts the named command as a detached task on the task runtime and returns at once;
// rejects any other name on the spot with "command NAME not found". Consumes the request.
// Called by the window shell on its event-loop thread; never waits and does no I/O.
void dispatch_command(shell::CommandRequest request);

}  // namespace kestrune
