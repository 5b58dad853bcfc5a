// The window icon: the embedded 512 x 512 PNG, decoded with gdk-pixbuf and scaled to a list of sizes.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace nuvrel {

// The 512 x 512 application icon (PNG) as compiled into the program.
std::span<const unsigned char> embedded_app_icon();

}  // namespace nuvrel

namespace nuvrel::shell {

// Decodes `png` and sets it, scaled to the sizes from 16 to 256 pixels, as the icon list of `gtk_window`
// (a GtkWindow*; null: nothing is set).
// Error: "Cannot decode app icon: <decoder's text>".
std::optional<std::string> set_window_icon(void* gtk_window, std::span<const unsigned char> png);

}  // namespace nuvrel::shell
