#include "platform/error_dialog.h"

#include <gtk/gtk.h>

#include <string>

namespace nuvrel::platform {

bool show_error_dialog(std::string_view title, std::string_view text) {
  if (!gtk_init_check(nullptr, nullptr)) return false;
  const std::string message(text);
  // "%s": the text is shown as it is, never read as a format or as markup.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                             message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(title).c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return true;
}

}  // namespace nuvrel::platform
