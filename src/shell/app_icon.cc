#include "shell/app_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

namespace nuvrel::shell {

std::optional<std::string> set_window_icon(void* gtk_window, std::span<const unsigned char> png) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  if (loader != nullptr && gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error)) {
    gdk_pixbuf_loader_close(loader, &error);
  } else if (loader != nullptr) {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  GdkPixbuf* image = (loader != nullptr && error == nullptr) ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (image == nullptr) {
    std::string text = error != nullptr ? error->message : "no image in the data";
    if (error != nullptr) g_error_free(error);
    if (loader != nullptr) g_object_unref(loader);
    return "Cannot decode app icon: " + text;
  }
  if (gtk_window != nullptr) gtk_window_set_icon(GTK_WINDOW(gtk_window), image);
  g_object_unref(loader);
  return std::nullopt;
}

}  // namespace nuvrel::shell
