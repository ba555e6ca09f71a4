#include "engine_url.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>
#include <string_view>

#include "embedded/engine_url_js.h"

namespace hardening {
namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct Wait {
  GMainLoop* loop;
  bool done = false;
  std::string answer;
};

void run_until_done(Wait& wait, unsigned timeout_seconds) {
  const guint timer = g_timeout_add_seconds(
      timeout_seconds,
      [](gpointer data) {
        g_main_loop_quit(static_cast<Wait*>(data)->loop);
        return G_SOURCE_REMOVE;
      },
      &wait);
  g_main_loop_run(wait.loop);
  if (wait.done) g_source_remove(timer);
}

}  // namespace

std::vector<nlohmann::json> engine_parse(const std::vector<UrlCase>& cases,
                                         unsigned timeout_seconds) {
  static const bool initialised = (gtk_init(), true);
  (void)initialised;

  nlohmann::json list = nlohmann::json::array();
  for (const UrlCase& c : cases)
    list.push_back({c.input, c.base ? nlohmann::json(*c.base) : nlohmann::json(nullptr)});
  // ASCII JSON: a GVariant string must be valid UTF-8, and escapes keep every code point.
  const std::string cases_json = list.dump(-1, ' ', true);

  std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop(g_main_loop_new(nullptr, FALSE),
                                                                &g_main_loop_unref);
  GtkWidget* window = gtk_window_new();
  GtkWidget* view = webkit_web_view_new();
  gtk_window_set_child(GTK_WINDOW(window), view);
  gtk_window_present(GTK_WINDOW(window));
  WebKitWebView* web_view = WEBKIT_WEB_VIEW(view);

  Wait loaded{loop.get(), false, {}};
  const gulong handler =
      g_signal_connect(web_view, "load-changed",
                       G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         auto* wait = static_cast<Wait*>(data);
                         if (event != WEBKIT_LOAD_FINISHED) return;
                         wait->done = true;
                         g_main_loop_quit(wait->loop);
                       }),
                       &loaded);
  webkit_web_view_load_html(web_view, "<!doctype html><title>url</title>", "about:blank");
  run_until_done(loaded, timeout_seconds);
  g_signal_handler_disconnect(web_view, handler);

  std::vector<nlohmann::json> answers;
  if (loaded.done) {
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "cases", g_variant_new_string(cases_json.c_str()));
    Wait evaluated{loop.get(), false, {}};
    GObjectPtr<GCancellable> cancellable(g_cancellable_new());
    webkit_web_view_call_async_javascript_function(
        web_view, engine_url_js.data(), static_cast<gssize>(engine_url_js.size()),
        g_variant_builder_end(&arguments), nullptr, nullptr, cancellable.get(),
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* wait = static_cast<Wait*>(data);
          GError* error = nullptr;
          GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, &error));
          if (value && jsc_value_is_string(value.get())) {
            std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value.get()),
                                                          &g_free);
            wait->answer = text.get();
          }
          if (error) g_error_free(error);
          wait->done = true;
          g_main_loop_quit(wait->loop);
        },
        &evaluated);
    run_until_done(evaluated, timeout_seconds);
    if (!evaluated.done) {
      // The callback still runs once cancelled; it must not outlive `evaluated`.
      g_cancellable_cancel(cancellable.get());
      const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
      while (!evaluated.done && g_get_monotonic_time() < deadline)
        g_main_context_iteration(nullptr, FALSE);
      if (!evaluated.done) g_error("the web view neither answered nor cancelled");
    }
    const auto parsed = nlohmann::json::parse(evaluated.answer, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_array() && parsed.size() == cases.size())
      answers.assign(parsed.begin(), parsed.end());
  }
  gtk_window_destroy(GTK_WINDOW(window));
  return answers;
}

}  // namespace hardening
