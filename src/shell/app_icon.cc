#include "shell/app_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

namespace nuvrel::shell {

namespace {

// GTK on X11 drops icon data above 256 x 256, so the one 512 x 512 image is offered as a list of smaller
// sizes from which each desktop picks the one it draws.
constexpr int ICON_SIZES[] = {16, 24, 32, 48, 64, 128, 256};

}  // namespace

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
  if (gtk_window != nullptr) {
    GList* icons = nullptr;
    for (const int size : ICON_SIZES) {
      if (GdkPixbuf* scaled = gdk_pixbuf_scale_simple(image, size, size, GDK_INTERP_BILINEAR)) {
        icons = g_list_append(icons, scaled);
      }
    }
    gtk_window_set_icon_list(GTK_WINDOW(gtk_window), icons);
    g_list_free_full(icons, g_object_unref);
  }
  g_object_unref(loader);
  return std::nullopt;
}

}  // namespace nuvrel::shell
