#pragma once
// The built page, compiled in at build time from the page folder.
#include "shell/page_files.h"

namespace kestrune::shell {

extern const EmbeddedAssets embedded_assets;

}  // namespace kestrune::shell
