// The window shell on GTK 3 and WebKitGTK.
#include <unistd.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/bridge_script.h"
#include "shell/gtk/file_dialog.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/page_reply.h"
#include "shell/gtk/page_scheme.h"
#include "shell/links.h"
#include "shell/page_origin.h"
#include "shell/shell.h"

namespace kestrune::shell {
namespace gtk {
namespace {

// What every handle on the window shares: whether it is still open, and its web view.
struct WindowLink {
  // label and view are set once in open_window before any handle is made; only `open` changes
  // later, and other threads read it, hence the atomic.
  std::string label;
  WebKitWebView* view = nullptr;
  std::atomic<bool> open{true};
};

// Its address is the user data of every signal connected below, so it must outlive them all;
// AppBuilder::run arranges this by never freeing it.
struct Shell {
  Shell(AppConfig app_config, CommandHandler command_handler)
      : config(std::move(app_config)), handler(std::move(command_handler)) {}

  AppConfig config;
  CommandHandler handler;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<WindowLink> link;
  // Events reach listeners by name inside the bridge script, so this number only settles the
  // page's listen promise; it counts up from 1.
  unsigned next_listener_id = 1;
};

// Returns nothing on success, else a reason naming the address and GLib's message, for open_link
// to hand back; the GError is cleared on the failure path.
std::optional<std::string> launch_with_default_handler(const std::string& address) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) return std::nullopt;
  std::string reason = "cannot open " + address + ": " + (error != nullptr ? error->message : "unknown error");
  g_clear_error(&error);
  return reason;
}

// Every handle made here shares one WindowLink, so closing the window silences all of them at
// once.
Window window_handle(const std::shared_ptr<WindowLink>& link) {
  return Window(link->label, [link](const std::string& event, const Json& payload) {
    // Checked on the calling thread so the caller learns of a closed window by exception, as
    // Window::emit promises; the check inside the posted work covers a window that closes while
    // the script waits in the queue.
    if (!link->open.load()) throw std::runtime_error("the window " + link->label + " is closed");
    // Both parts go through to_json_text, so they arrive as JavaScript literals; event "saved"
    // with payload {"n":1} gives window.__kestrune_deliver("saved",{"n":1});
    std::string script = std::string("window.") + EVENT_DELIVERY_FUNCTION + "(" + to_json_text(event) + "," +
                         to_json_text(payload) + ");";
    // Posting keeps events in order with the answers posted around them and leaves the web view
    // touched only on the main thread.
    post_to_main([link, script = std::move(script)] {
      if (!link->open.load()) return;
      webkit_web_view_evaluate_javascript(link->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  });
}

// A text field of a call; a missing or mistyped field reads as empty, so a malformed call is
// refused instead of ending the program.
std::string text_field(const Json& message, const char* key) {
  const auto field = message.find(key);
  return field != message.end() && field->is_string() ? field->get<std::string>() : std::string();
}

// Runs on the main thread. Each kind answers `reply` at once, hands it to a callback that answers
// later, or lets it go; a reply let go unanswered sends {pending:true} when its last reference is
// released.
void serve_bridge_call(Shell& shell, const Json& message, const std::shared_ptr<PageReply>& reply) {
  const std::string kind = text_field(message, "kind");
  if (kind == "invoke") {
    const auto args = message.find("args");
    // A missing "args" becomes an empty object, matching the bridge's default. The resolver holds
    // the reply, so the handler may answer from any thread, and a resolver dropped unanswered ends
    // in the pending answer.
    CommandRequest request{text_field(message, "command"), args != message.end() ? *args : Json::object(),
                           window_handle(shell.link), CommandResolver([reply](bool fulfilled, Json value) {
                             if (fulfilled) {
                               reply->fulfil(value);
                             } else {
                               reply->reject(value);
                             }
                           })};
    // The request is moved, so the handler owns the resolver and, with it, a reference on the
    // reply.
    shell.handler(std::move(request));
  } else if (kind == "listen") {
    reply->fulfil(shell.next_listener_id++);
  } else if (kind == "open_file_dialog") {
    // The reply stays alive inside the callback until the user closes the dialog; a cancel fulfils
    // with null rather than rejecting.
    const auto options = message.find("options");
    open_file_dialog(GTK_WINDOW(shell.window), options != message.end() ? *options : Json::object(),
                     [reply](std::optional<std::string> path) { reply->fulfil(path ? Json(*path) : Json(nullptr)); });
  } else if (kind == "close_window") {
    // No answer is sent: destroying the window runs its destroy handler, which ends the process.
    gtk_widget_destroy(shell.window);
  } else if (kind == "open_link") {
    // open_link judges the address against the configured scope; any text it returns is passed to
    // the page as the rejection.
    const auto refused =
        open_link(shell.config.shell_open_scope, text_field(message, "address"), launch_with_default_handler);
    if (refused) {
      reply->reject(*refused);
    } else {
      reply->fulfil(nullptr);
    }
  } else {
    // Example: {kind: "resize"} is rejected with unknown shell call "resize"; a missing kind reads
    // as empty and gives unknown shell call "".
    reply->reject("unknown shell call \"" + kind + "\"");
  }
}

// Returning TRUE tells WebKit the reply is dealt with here, whether it is refused at once or held
// by a PageReply.
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  guarded("serving a call of the page", [&] {
    const char* page_address = webkit_web_view_get_uri(shell.view);
    // The origin check comes before parsing, so a message from any other address is never read; a
    // view that has no address yet is refused too.
    if (page_address == nullptr || !is_page_address(page_address)) {
      webkit_script_message_reply_return_error_message(reply, "calls are accepted only from the page's own origin");
      return;
    }
    gchar* text = jsc_value_to_string(value);
    // Parsing without exceptions turns malformed text into a discarded value, which fails the
    // object check below instead of throwing.
    Json message = Json::parse(text, nullptr, false);
    g_free(text);
    if (!message.is_object()) {
      webkit_script_message_reply_return_error_message(reply, "a call of the page must be a JSON object");
      return;
    }
    // hold takes its own reference on the reply, so the reply outlives this handler.
    serve_bridge_call(shell, message, PageReply::hold(reply));
  });
  return TRUE;
}

// The view never leaves the page's origin, neither in its main frame nor in a sub-frame.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Only navigations are judged here; every other decision falls through to WebKit's default
  // because FALSE is returned.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (address != nullptr && is_page_address(address)) return FALSE;
  // Ignoring the decision and returning TRUE cancels the load; an address WebKit cannot report
  // counts as foreign.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A new window asked for by the page (window.open, or a "_blank" link the bridge left alone)
// opens in the system's default handler, within the allowed addresses; the view makes none.
GtkWidget* on_create_window(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  guarded("opening a new window's address", [&] {
    const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A refusal or a launch failure is dropped here, since no call of the page waits for an
    // answer.
    if (address != nullptr) open_link(shell.config.shell_open_scope, address, launch_with_default_handler);
  });
  // Returning no view tells WebKit to open no window.
  return nullptr;
}

// The automation session is given the existing view instead of a new one.
WebKitWebView* on_automation_view_wanted(WebKitAutomationSession*, gpointer data) {
  return static_cast<Shell*>(data)->view;
}

// Tells the driver the product's name and version, then answers its view requests with the one
// view.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell.config.product_name.c_str());
  webkit_application_info_set_version(info, shell.config.parsed_version.major, shell.config.parsed_version.minor,
                                      shell.config.parsed_version.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view_wanted), data);
}

// The web view's profile lives in <user data folder>/<identifier>; without a user data
// folder the view keeps WebKit's default place.
WebKitWebContext* make_web_context(const AppConfig& config) {
  // Example: a user data folder of /home/u/.local/share and identifier "app" give the profile
  // /home/u/.local/share/app and the cache /home/u/.local/share/app/cache.
  const gchar* user_data = g_get_user_data_dir();
  if (user_data == nullptr || *user_data == '\0') return webkit_web_context_new();
  gchar* data_folder = g_build_filename(user_data, config.identifier.c_str(), nullptr);
  gchar* cache_folder = g_build_filename(data_folder, "cache", nullptr);
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data_folder, "base-cache-directory", cache_folder, nullptr);
  g_free(cache_folder);
  g_free(data_folder);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
  // The context holds the data manager, so this reference can be released.
  g_object_unref(data_manager);
  return context;
}

WebKitUserContentManager* make_content_manager(Shell& shell) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string page_pattern = std::string(PAGE_ORIGIN) + "/*";
  const gchar* allowed[] = {page_pattern.c_str(), nullptr};
  WebKitUserScript* bridge = webkit_user_script_new(BRIDGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  // The signal detail limits this handler to messages posted to BRIDGE_MESSAGE_HANDLER, the name
  // the bridge script posts to.
  g_signal_connect(content, std::string("script-message-with-reply-received::").append(BRIDGE_MESSAGE_HANDLER).c_str(),
                   G_CALLBACK(on_bridge_message), &shell);
  // The with-reply registration lets the bridge's postMessage return a promise that carries the
  // answer text.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, BRIDGE_MESSAGE_HANDLER, nullptr);
  return content;
}

// WebKitWebDriver starts the program with WebKit's own WEBKIT_INSPECTOR_SERVER set; only then
// may the view be driven.
bool automation_requested() { return g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr; }

// Must run after shell.window exists, because the view's close signal is connected to that window.
WebKitWebView* make_web_view(Shell& shell, const WindowSettings& settings) {
  WebKitWebContext* context = make_web_context(shell.config);
  // The scheme handler keeps a pointer into shell.config, which lives as long as the Shell.
  register_page_scheme(context, &shell.config.page_assets);
  const bool automated = automation_requested();
  if (automated) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
  }

  WebKitSettings* web_settings = webkit_settings_new();
  if (settings.user_agent) webkit_settings_set_user_agent(web_settings, settings.user_agent->c_str());
  WebKitUserContentManager* content = make_content_manager(shell);

  // The view takes its own references on the context, the settings and the content manager, so the
  // local ones are released right after.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", web_settings,
                                            "user-content-manager", content, "is-controlled-by-automation",
                                            automated ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(web_settings);
  g_object_unref(context);  // the view keeps it

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(view, "create", G_CALLBACK(on_create_window), &shell);
  // A window.close() from the page takes the same destroy path as the close_window call.
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), shell.window);
  return view;
}

GdkPixbuf* icon_pixbuf(const WindowIcon& icon) {
  // The buffer must hold exactly width*height*4 bytes of RGBA; a 32 by 32 icon needs 4096 bytes.
  // Anything else yields no icon.
  if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4 || icon.width <= 0) return nullptr;
  // The bytes are not copied: the pixbuf reads icon.rgba directly, so those pixels must outlive
  // it.
  GBytes* pixels = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  g_bytes_unref(pixels);
  return pixbuf;
}

// GTK on X11 leaves the maximise and minimise boxes, transparency and capture protection to
// the window manager, so `maximizable`, `minimizable`, `transparent` and `content_protected`
// are not applied. A file dropped on the view is not reported: the view refuses to navigate
// to it, and the page has no use for it.
void apply_window_settings(GtkWindow* window, const WindowSettings& settings, const WindowIcon& icon) {
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_default_size(window, static_cast<gint>(settings.width), static_cast<gint>(settings.height));
  // Minimum and maximum sizes apply only when both of their dimensions are given; a single one is
  // ignored.
  GdkGeometry geometry{};
  int hints = 0;
  if (settings.min_width && settings.min_height) {
    geometry.min_width = static_cast<gint>(*settings.min_width);
    geometry.min_height = static_cast<gint>(*settings.min_height);
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (settings.max_width && settings.max_height) {
    geometry.max_width = static_cast<gint>(*settings.max_width);
    geometry.max_height = static_cast<gint>(*settings.max_height);
    hints |= GDK_HINT_MAX_SIZE;
  }
  // Hints are set only when at least one pair was given.
  if (hints != 0) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  // Both coordinates are needed for a move; one alone leaves the position to the window manager.
  if (settings.x && settings.y) gtk_window_move(window, static_cast<gint>(*settings.x), static_cast<gint>(*settings.y));
  if (settings.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, settings.resizable);
  gtk_window_set_deletable(window, settings.closable);
  gtk_window_set_decorated(window, settings.decorated);
  gtk_window_set_keep_above(window, settings.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, settings.skip_taskbar);
  gtk_window_set_focus_on_map(window, settings.focused);
  // A window configured as unfocused neither takes focus when mapped nor accepts it later.
  gtk_window_set_accept_focus(window, settings.focused);
  // The theme preference goes on the default GtkSettings, so it applies to the whole process, not
  // to this window alone.
  if (settings.theme) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 *settings.theme == Theme::dark ? TRUE : FALSE, nullptr);
  }
  // A missing or malformed icon leaves the default icon; the window keeps its own reference on the
  // pixbuf.
  if (GdkPixbuf* pixbuf = icon_pixbuf(icon)) {
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
  }
  // Maximising and fullscreening are requested last, after size and position.
  if (settings.maximized) gtk_window_maximize(window);
  if (settings.fullscreen) gtk_window_fullscreen(window);
}

// Order matters: the window is made before the view, whose close signal targets it, and the link
// is filled in before the page loads and can make window handles.
void open_window(Shell& shell, const WindowSettings& settings) {
  shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  apply_window_settings(GTK_WINDOW(shell.window), settings, shell.config.default_window_icon);
  // The process ends with its window, at once, whatever work is still running.
  g_signal_connect(shell.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     // _exit skips static destructors and atexit handlers, so work still running
                     // on other threads is neither waited for nor torn down.
                     static_cast<Shell*>(data)->link->open.store(false);
                     _exit(0);
                   }),
                   &shell);

  shell.view = make_web_view(shell, settings);
  shell.link = std::make_shared<WindowLink>();
  shell.link->label = settings.label;
  shell.link->view = shell.view;
  gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));

  // Example: a start_page of "index.html" loads PAGE_ORIGIN followed by "/index.html".
  const std::string start_address = std::string(PAGE_ORIGIN) + "/" + settings.start_page;
  webkit_web_view_load_uri(shell.view, start_address.c_str());
  gtk_widget_grab_focus(GTK_WIDGET(shell.view));
  // A hidden window still loads its page; it is raised only when it is both shown and asked to be
  // focused.
  if (settings.visible) {
    gtk_widget_show_all(shell.window);
    if (settings.focused) gtk_window_present(GTK_WINDOW(shell.window));
  }
}

}  // namespace
}  // namespace gtk

// Returns only with a reason the app could not run or stopped; a normal close ends the process in
// the destroy handler instead.
std::string AppBuilder::run(AppConfig config) {
  if (!gtk_init_check(nullptr, nullptr)) return "cannot initialise GTK: no display could be opened";
  if (config.windows.empty()) return "no window is configured";
  g_set_application_name(config.product_name.c_str());

  // Lives as long as the process: the window's end is the process's end.
  auto* shell = new gtk::Shell(std::move(config), handler_);
  // Only the first configured window is opened.
  gtk::guarded("opening the window", [&] { gtk::open_window(*shell, shell->config.windows.front()); });
  // A failure while opening skips the loop; guarded has already recorded it.
  if (gtk::main_loop_failure().empty()) gtk_main();
  // The first recorded failure is reported; a loop that ends with none recorded gets its own
  // message.
  return gtk::main_loop_failure().empty() ? "the event loop ended without closing the window"
                                          : gtk::main_loop_failure();
}

}  // namespace kestrune::shell
