#pragma once
// The program's whole configuration for the window shell, fixed at build time.
#include "shell/app_config.h"

namespace kestrune {

// Builds the configuration. Throws std::invalid_argument when one of its parsed values (the
// version, the development address, the link pattern) does not parse.
shell::AppConfig make_app_config();

}  // namespace kestrune
