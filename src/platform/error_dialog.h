// A modal error message box for programs without a window of their own (the updater). Lives in its own
// library (src/platform/gtk/) so that only the programs that show it link GTK.
#pragma once

#include <string_view>

namespace nuvrel::platform {

// Shows `text` under the caption `title` with the error icon and one OK button, and returns when the user
// has closed it. Returns false without showing anything when no display can be opened.
bool show_error_dialog(std::string_view title, std::string_view text);

}  // namespace nuvrel::platform
