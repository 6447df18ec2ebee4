/*
 * Builds the shell configuration fixed at build time: one 600 by 450 main window, package data
 * from the settings, and a 16 by 16 icon compiled into the program. The version, the development
 * address and the link pattern are parsed or compiled while the struct is built, so any of them
 * that does not parse makes make_app_config throw before the shell gets anything.
 */
#include "main/app_config.h"

#include <charconv>
#include <stdexcept>
#include <string>
#include <string_view>

#include "main/settings.h"
#include "shell/embedded_assets.h"

namespace kestrune {
namespace {

constexpr unsigned char DEFAULT_WINDOW_ICON[] = {
#include "window_icon_16.inc"
};
// The included bytes must be exactly 16 × 16 pixels × 4 bytes = 1024, or the build stops here.
static_assert(sizeof DEFAULT_WINDOW_ICON == 16 * 16 * 4, "the window icon is 16x16 RGBA");

constexpr std::string_view AUTHORS = "The Kestrune makers <kestrune@kestrune.invalid>";
constexpr std::string_view DEV_URL = "http://localhost:1420";

// "MAJOR.MINOR.PATCH", each part a decimal number without leading zeros.
shell::SemanticVersion parse_version(std::string_view text) {
  shell::SemanticVersion version;
  std::uint32_t* parts[] = {&version.major, &version.minor, &version.patch};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      if (at == end || *at != '.') throw std::invalid_argument("the version " + std::string(text) + " does not parse");
      ++at;
    }
    const char* start = at;
    const auto [next, error] = std::from_chars(at, end, *parts[i]);
    // A part longer than one digit that starts with '0' is rejected; a lone "0" passes.
    if (error != std::errc() || (next - start > 1 && *start == '0')) {
      throw std::invalid_argument("the version " + std::string(text) + " does not parse");
    }
    at = next;
  }
  if (at != end) throw std::invalid_argument("the version " + std::string(text) + " does not parse");
  return version;
}

std::string parse_address(std::string_view text) {
  // Compiled once, on the first call. It needs a letter-led scheme, "://", and a host part with no
  // '/', '?', '#' or whitespace; after that, any path, query or fragment must hold no whitespace.
  static const shell::Regex address(R"(^[A-Za-z][A-Za-z0-9+.-]*://[^/?#\s]+(?:[/?#]\S*)?$)");
  if (!address.matches(text)) throw std::invalid_argument("the address " + std::string(text) + " does not parse");
  return std::string(text);
}

shell::WindowSettings main_window() {
  shell::WindowSettings window;
  window.label = "main";
  window.start_page = "index.html";
  window.user_agent = std::nullopt;
  window.file_drop_enabled = true;
  window.centered = true;
  window.x = std::nullopt;
  window.y = std::nullopt;
  // The start size equals the least size, so the window opens at its smallest allowed size and can
  // only be made larger.
  window.width = 600;
  window.height = 450;
  window.min_width = 600;
  window.min_height = 450;
  window.max_width = std::nullopt;
  window.max_height = std::nullopt;
  window.resizable = true;
  window.maximizable = true;
  window.minimizable = true;
  window.closable = true;
  window.title = "Kestrune";
  window.fullscreen = false;
  window.focused = true;
  window.transparent = false;
  window.maximized = false;
  window.visible = true;
  window.decorated = true;
  window.always_on_top = false;
  window.content_protected = false;
  window.skip_taskbar = false;
  window.theme = std::nullopt;
  window.title_bar_style = shell::TitleBarStyle::visible;
  window.hidden_title = false;
  window.accept_first_mouse = false;
  window.tabbing_identifier = std::nullopt;
  window.extra_browser_args = std::nullopt;
  return window;
}

}  // namespace

shell::AppConfig make_app_config() {
  return shell::AppConfig{
      .windows = {main_window()},
      .product_name = std::string(settings::PRODUCT_NAME),
      .version = std::string(settings::CURRENT_VERSION),
      .parsed_version = parse_version(settings::CURRENT_VERSION),
      .description = std::string(settings::PRODUCT_NAME),
      .authors = std::string(AUTHORS),
      .identifier = std::string(settings::APPLICATION_IDENTIFIER),
      .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"},
      .dist_dir = "../dist",
      .dev_url = parse_address(DEV_URL),
      .content_security_policy = std::nullopt,
      .shell_open_scope = shell::Regex(settings::SHELL_OPEN_SCOPE),
      .page_assets = shell::embedded_assets,
      .default_window_icon = {DEFAULT_WINDOW_ICON, 16, 16},
  };
}

}  // namespace kestrune
