#pragma once
// The main loop's thread owns the window and the web view. Everything that reaches them from
// another thread goes through post_to_main, so it arrives in the order it was handed over.
#include <functional>
#include <string>

namespace kestrune::shell::gtk {

// Runs `work` on the main thread: at once when called there, else queued at one fixed
// priority behind everything posted before it.
void post_to_main(std::function<void()> work);

// Records a failure of the shell's event handling and leaves the main loop; the first failure
// is kept.
void fail_main_loop(std::string what);
const std::string& main_loop_failure();

// Runs `work`, turning any exception into a main-loop failure (callbacks from C code must not
// let exceptions through).
void guarded(const char* step, const std::function<void()>& work) noexcept;

}  // namespace kestrune::shell::gtk
