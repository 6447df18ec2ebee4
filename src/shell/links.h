#pragma once
// Opening page links in the system's default handler, limited to the addresses the program
// allows.
#include <functional>
#include <optional>
#include <string>

#include "shell/regex.h"

namespace kestrune::shell {

// Hands an address to the system; returns an error text when it could not be opened.
using LinkLauncher = std::function<std::optional<std::string>(const std::string& address)>;

// Opens `address` with `launch` when `scope` matches it; returns nullopt when it was opened,
// else the reason it was not.
std::optional<std::string> open_link(const Regex& scope, const std::string& address, const LinkLauncher& launch);

}  // namespace kestrune::shell
