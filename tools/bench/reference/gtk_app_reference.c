/* The hand-off reference: a minimal unique GtkApplication. A second launch finds the first over
 * the session bus, asks it to activate, and exits; the first presents its one window. */
#include <gtk/gtk.h>

static void on_activate(GtkApplication *app, gpointer data) {
  (void)data;
  GtkWindow *window = gtk_application_get_active_window(app);
  if (window == NULL) {
    window = GTK_WINDOW(gtk_application_window_new(app));
    gtk_window_set_title(window, "Hand-off reference");
    gtk_window_set_default_size(window, 320, 200);
  }
  gtk_window_present(window);
}

int main(int argc, char **argv) {
  GtkApplication *app = gtk_application_new("com.vantrel.HandOffReference", G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), NULL);
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  return status;
}
