/* A stand-in for the user's browser in the Wayland tests: one window that, on each key press,
 * launches a program the way a browser hands a link to the desktop entry that handles it, with
 * GIO and GDK's launch context. The key press matters: the compositor gives an activation token
 * only for a real input event of the focused window.
 *
 *   stand-in-browser MODE PROGRAM [URI...]
 *
 * MODE says what token the launched program gets:
 *   context   GDK's launch context; GIO hands its token on (as DESKTOP_STARTUP_ID on GLib 2.74)
 *   variable  a token from GDK's launch context, given as XDG_ACTIVATION_TOKEN only, as newer
 *             launchers do
 *   none      no token at all
 *
 * It reports on standard output, one line each: "launched PID" and "exited STATUS" (the wait
 * status's exit code, or -SIGNAL). The launched program leads a session of its own, so that it
 * outlives the browser. */

#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

typedef enum { TOKEN_CONTEXT, TOKEN_VARIABLE, TOKEN_NONE } TokenMode;

static TokenMode mode;
static char* command_line;
static GList* uris;

static void on_exited(GPid pid, int status, gpointer data) {
  (void)data;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  printf("exited %d\n", code);
  fflush(stdout);
  g_spawn_close_pid(pid);
}

/* What a program launched from a browser outlives: the browser. */
static void in_a_session_of_its_own(gpointer data) {
  (void)data;
  setsid();
}

static void on_launched(GDesktopAppInfo* info, GPid pid, gpointer data) {
  (void)info, (void)data;
  printf("launched %d\n", (int)pid);
  fflush(stdout);
  g_child_watch_add(pid, on_exited, NULL);
}

static void launch(void) {
  GError* error = NULL;
  GAppInfo* info = g_app_info_create_from_commandline(
      command_line, "Vantrel (test)",
      G_APP_INFO_CREATE_SUPPORTS_URIS | G_APP_INFO_CREATE_SUPPORTS_STARTUP_NOTIFICATION, &error);
  if (info == NULL) {
    fprintf(stderr, "stand-in-browser: %s\n", error->message);
    exit(2);
  }
  GAppLaunchContext* context;
  if (mode == TOKEN_CONTEXT) {
    context = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(gdk_display_get_default()));
  } else {
    context = g_app_launch_context_new();
    if (mode == TOKEN_VARIABLE) {
      GdkAppLaunchContext* gdk_context =
          gdk_display_get_app_launch_context(gdk_display_get_default());
      char* token =
          g_app_launch_context_get_startup_notify_id(G_APP_LAUNCH_CONTEXT(gdk_context), info, NULL);
      if (token == NULL) {
        fprintf(stderr, "stand-in-browser: the compositor gave no token\n");
        exit(2);
      }
      g_app_launch_context_setenv(context, "XDG_ACTIVATION_TOKEN", token);
      g_free(token);
      g_object_unref(gdk_context);
    }
  }
  if (!g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(info), uris, context,
                                                 G_SPAWN_DO_NOT_REAP_CHILD, in_a_session_of_its_own,
                                                 NULL, on_launched, NULL, &error)) {
    fprintf(stderr, "stand-in-browser: %s\n", error->message);
    exit(2);
  }
  g_object_unref(context);
  g_object_unref(info);
}

static gboolean on_key(GtkEventControllerKey* keys, guint keyval, guint keycode,
                       GdkModifierType state, gpointer data) {
  (void)keys, (void)keyval, (void)keycode, (void)state, (void)data;
  launch();
  return TRUE;
}

static void on_activate(GtkApplication* app, gpointer data) {
  (void)data;
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "Stand-in browser");
  GtkEventController* keys = gtk_event_controller_key_new();
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key), NULL);
  gtk_widget_add_controller(window, keys);
  gtk_window_present(GTK_WINDOW(window));
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s context|variable|none PROGRAM [URI...]\n", argv[0]);
    return 2;
  }
  if (strcmp(argv[1], "context") == 0)
    mode = TOKEN_CONTEXT;
  else if (strcmp(argv[1], "variable") == 0)
    mode = TOKEN_VARIABLE;
  else if (strcmp(argv[1], "none") == 0)
    mode = TOKEN_NONE;
  else {
    fprintf(stderr, "stand-in-browser: unknown mode %s\n", argv[1]);
    return 2;
  }
  /* As a desktop entry's Exec line: the program, then the link in place of %u. */
  char* quoted = g_shell_quote(argv[2]);
  GString* escaped = g_string_new(NULL);
  for (const char* c = quoted; *c; ++c) {
    if (*c == '%') g_string_append_c(escaped, '%');
    g_string_append_c(escaped, *c);
  }
  g_free(quoted);
  command_line = g_strconcat(escaped->str, " %u", NULL);
  g_string_free(escaped, TRUE);
  for (int i = 3; i < argc; ++i)
    uris = g_list_append(uris, argv[i]);

  g_set_prgname("test.stand-in-browser");
  GtkApplication* app = gtk_application_new("test.stand_in_browser", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), NULL);
  int status = g_application_run(G_APPLICATION(app), 1, argv);
  g_object_unref(app);
  return status;
}
