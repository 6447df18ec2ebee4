#pragma once
// The system's open-file dialog, as the page asks for it.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

typedef struct _GtkWindow GtkWindow;

namespace kestrune::shell::gtk {

// Shows a modal open-file dialog over `parent` with the filters of `options`
// ({ filters: [{ name, extensions: [...] }] }) and calls `done` with the chosen file's
// absolute path, or nullopt when the user cancels.
void open_file_dialog(GtkWindow* parent, const nlohmann::json& options,
                      std::function<void(std::optional<std::string>)> done);

}  // namespace kestrune::shell::gtk
