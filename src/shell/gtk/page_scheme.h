#pragma once
// Serves the embedded page files to the web view under the page's own origin.
#include "shell/page_files.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace kestrune::shell::gtk {

// Registers the page's scheme on `context` as secure and CORS-enabled and answers its
// requests from `assets`, which must outlive the context.
void register_page_scheme(WebKitWebContext* context, const EmbeddedAssets* assets);

}  // namespace kestrune::shell::gtk
