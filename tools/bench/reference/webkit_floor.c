/* The engine's floor: the least a WebKitGTK program does to show a page. One window holding one
 * web view that loads the address it is given, with the program's rendering settings (no GL in
 * either process, the same page size) and nothing else: no header bar, no scripts of its own, no
 * content rules, cookies in memory. The first-frame rows measure it beside the program, so what
 * the program adds to the engine's own start-up is the difference between the two. */
#define G_LOG_DOMAIN "vantrel"
#include <gtk/gtk.h>
#include <webkit/webkit.h>

/* The program's start-up marks, in its words (G_MESSAGES_DEBUG=vantrel timestamps them): here the
 * libraries are linked before main, where the program loads them as its GTK module. */
#define MARK(what) g_debug("start-up: %s", what)

static void on_destroy(GtkWidget *window, gpointer loop) {
  (void)window;
  g_main_loop_quit(loop);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: webkit_floor URL\n");
    return 2;
  }
  MARK("module loaded");
  /* The program's rendering environment; what the caller set wins. */
  g_setenv("GSK_RENDERER", "cairo", FALSE);
  g_setenv("GDK_DEBUG", "gl-disable", FALSE);
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  gtk_init();
  WebKitWebView *view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  MARK("web view built");
  webkit_web_view_load_uri(view, argv[1]);
  MARK("load requested");
  GtkWindow *window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_title(window, "WebKit floor");
  /* The program's page size. */
  gtk_window_set_default_size(window, 1360, 860);
  gtk_window_set_child(window, GTK_WIDGET(view));
  GMainLoop *loop = g_main_loop_new(NULL, FALSE);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), loop);
  gtk_window_present(window);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
