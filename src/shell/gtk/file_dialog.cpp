/*
 * Shows the system's native open-file dialog for a page request. The page's JSON filter list
 * becomes GTK file filters whose glob patterns ignore letter case, and the chosen path, or
 * nothing, goes to a callback. The callback travels in a heap-held DialogRun attached to the
 * dialog's response signal. The response handler runs it, then frees both the DialogRun and the
 * dialog, so the dialog lives until the user answers.
 */
#include "shell/gtk/file_dialog.h"

#include <cctype>

#include <gtk/gtk.h>

#include "shell/gtk/main_thread.h"

namespace kestrune::shell::gtk {
namespace {

// "*.[xX][mM][lL]": file types are told apart without regard to letter case, as users of
// exports named "DATA.XML" expect.
std::string pattern_for_extension(const std::string& extension) {
  // Example: "xml" gives "*.[xX][mM][lL]" and "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]"; characters
  // that are not letters are copied unchanged.
  std::string pattern = "*.";
  for (const char c : extension) {
    // The cast keeps bytes above 127 from reaching std::isalpha as negative values, which it does
    // not accept.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalpha(byte)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(byte));
      pattern += static_cast<char>(std::toupper(byte));
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const nlohmann::json& options) {
  const auto filters = options.find("filters");
  // A missing or non-array "filters" adds no filter at all, so the chooser shows its unfiltered
  // listing.
  if (filters == options.end() || !filters->is_array()) return;
  // Each entry adds one filter, even one with no name or no usable extension; extensions that are
  // not strings are skipped.
  for (const auto& filter : *filters) {
    GtkFileFilter* file_filter = gtk_file_filter_new();
    if (filter.contains("name") && filter["name"].is_string()) {
      gtk_file_filter_set_name(file_filter, filter["name"].get<std::string>().c_str());
    }
    if (filter.contains("extensions") && filter["extensions"].is_array()) {
      for (const auto& extension : filter["extensions"]) {
        if (extension.is_string()) {
          gtk_file_filter_add_pattern(file_filter, pattern_for_extension(extension.get<std::string>()).c_str());
        }
      }
    }
    gtk_file_chooser_add_filter(chooser, file_filter);  // takes the floating reference
  }
}

struct DialogRun {
  std::function<void(std::optional<std::string>)> done;
};

// Runs once per dialog. The DialogRun and the dialog are freed after `done` returns, and also when
// it throws, because guarded catches the exception.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* run = static_cast<DialogRun*>(data);
  guarded("answering the file dialog", [&] {
    std::optional<std::string> path;
    if (response == GTK_RESPONSE_ACCEPT) {
      if (gchar* file_name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        path = file_name;
        g_free(file_name);
      }
    }
    run->done(std::move(path));
  });
  delete run;
  g_object_unref(dialog);
}

}  // namespace

void open_file_dialog(GtkWindow* parent, const nlohmann::json& options,
                      std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  add_filters(GTK_FILE_CHOOSER(dialog), options);
  // Ownership of the DialogRun passes to on_response, which deletes it and also releases the
  // dialog's initial reference.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new DialogRun{std::move(done)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace kestrune::shell::gtk
