#include "shell/gtk/main_thread.h"

#include <exception>

#include <gtk/gtk.h>

namespace kestrune::shell::gtk {
namespace {

std::string first_failure;

gboolean run_posted(gpointer data) {
  guarded("running work posted to the main thread", *static_cast<std::function<void()>*>(data));
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_main(std::function<void()> work) {
  // One function at one priority for every post: GLib dispatches ready sources of equal
  // priority in the order they were attached, so events and answers keep their order.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)),
                             free_posted);
}

void fail_main_loop(std::string what) {
  if (first_failure.empty()) first_failure = std::move(what);
  if (gtk_main_level() > 0) gtk_main_quit();
}

const std::string& main_loop_failure() { return first_failure; }

void guarded(const char* step, const std::function<void()>& work) noexcept {
  try {
    work();
  } catch (const std::exception& error) {
    fail_main_loop(std::string(step) + ": " + error.what());
  } catch (...) {
    fail_main_loop(std::string(step) + ": unknown failure");
  }
}

}  // namespace kestrune::shell::gtk
