/*
 * Only an address that the scope pattern matches reaches the launcher. Any other address yields an
 * error text that quotes it.
 */
#include "shell/links.h"

namespace kestrune::shell {

std::optional<std::string> open_link(const Regex& scope, const std::string& address, const LinkLauncher& launch) {
  if (!scope.matches(address)) return "the address \"" + address + "\" is not allowed to be opened";
  return launch(address);
}

}  // namespace kestrune::shell
