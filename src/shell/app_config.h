#pragma once
// What the program hands to the window shell at start: its one window, its package
// information, the page files and the addresses that page links may open.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/page_files.h"
#include "shell/regex.h"

namespace kestrune::shell {

enum class Theme { light, dark };
enum class TitleBarStyle { visible, transparent, overlay };

// Sizes and positions are logical pixels. Position, least and greatest size are applied only
// when both of their values are present.
struct WindowSettings {
  std::string label;
  std::string start_page;  // a path among the page files
  std::optional<std::string> user_agent;
  bool file_drop_enabled = true;
  bool centered = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title;
  bool fullscreen = false;
  bool focused = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool always_on_top = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<Theme> theme;
  // The following four are macOS window traits and the last holds start arguments for a
  // separate browser process; this shell has neither and ignores them.
  TitleBarStyle title_bar_style = TitleBarStyle::visible;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> extra_browser_args;
};

struct SemanticVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
};

// 16 by 16 pixels, four bytes a pixel (red, green, blue, alpha), rows from the top.
struct WindowIcon {
  std::span<const unsigned char> rgba;
  int width = 0;
  int height = 0;
};

struct AppConfig {
  std::vector<WindowSettings> windows;
  std::string product_name;
  std::string version;
  SemanticVersion parsed_version;
  std::string description;
  std::string authors;
  std::string identifier;  // names the web view's profile folder
  std::vector<std::string> bundle_icons;
  std::string dist_dir;
  std::string dev_url;
  std::optional<std::string> content_security_policy;
  Regex shell_open_scope;
  EmbeddedAssets page_assets;
  WindowIcon default_window_icon;
};

}  // namespace kestrune::shell
