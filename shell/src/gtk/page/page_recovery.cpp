/*
 * Covers the window with a loading state until the first page commits, and puts an error page in
 * place of a load that fails, times out, has a bad certificate or keeps crashing. WebKit's signals
 * arrive at static handlers that forward to the object. Failures meet in show_page, which loads
 * our page under the failed address and may start a countdown and a retry timer. The load events
 * then tell our own page from a real one by own_load_pending_ and own_page_shown_, while trying_
 * marks a new attempt made from the error page. Keys find the object through a pointer stored on
 * the window.
 */
#include "gtk/page/page_recovery.h"

#include <algorithm>
#include <utility>

#include "embedded/error_page_html.h"
#include "embedded/error_page_state_js.h"
#include "shell/log.h"
#include "url/url.h"

namespace shell::gtk {
namespace {

constexpr const char* kSelfKey = "shell-page-recovery";

// load_failed passes errors on as a domain name and a plain number. These checks tie the project's
// own constants to the values in the GIO and WebKit headers, so a difference stops the build
// instead of giving the wrong error page.
static_assert(G_IO_ERROR_CANCELLED == io_error::cancelled);
static_assert(G_IO_ERROR_TIMED_OUT == io_error::timed_out);
static_assert(G_IO_ERROR_HOST_NOT_FOUND == io_error::host_not_found);
static_assert(G_IO_ERROR_HOST_UNREACHABLE == io_error::host_unreachable);
static_assert(G_IO_ERROR_NETWORK_UNREACHABLE == io_error::network_unreachable);
static_assert(G_IO_ERROR_CONNECTION_REFUSED == io_error::connection_refused);
static_assert(G_IO_ERROR_PROXY_FAILED == io_error::proxy_failed);
static_assert(G_IO_ERROR_BROKEN_PIPE == io_error::broken_pipe);
static_assert(G_IO_ERROR_NOT_CONNECTED == io_error::not_connected);
static_assert(WEBKIT_NETWORK_ERROR_TRANSPORT == webkit_network_error::transport);
static_assert(WEBKIT_NETWORK_ERROR_CANCELLED == webkit_network_error::cancelled);

// Empty when the address does not parse.
[[nodiscard]] std::string host_of(const std::string& uri) {
  auto parsed = url::basic_url_parse(uri);
  return parsed ? parsed->hostname() : std::string();
}

// Several flags can be set at once and the first match wins: a certificate that is both expired
// and from an unknown issuer is reported as untrusted.
[[nodiscard]] CertificateProblem problem_of(GTlsCertificateFlags errors) {
  if (errors & G_TLS_CERTIFICATE_UNKNOWN_CA) return CertificateProblem::untrusted;
  if (errors & G_TLS_CERTIFICATE_BAD_IDENTITY) return CertificateProblem::wrong_host;
  if (errors & G_TLS_CERTIFICATE_NOT_ACTIVATED) return CertificateProblem::not_yet_valid;
  if (errors & G_TLS_CERTIFICATE_EXPIRED) return CertificateProblem::expired;
  if (errors & G_TLS_CERTIFICATE_REVOKED) return CertificateProblem::revoked;
  return CertificateProblem::other;
}

// A spinner of our own: GTK's draws a themed SVG icon, which loads librsvg into the window
// process for its first frame (6 MiB and more, measured).
void draw_spinner(GtkDrawingArea* area, cairo_t* cr, int width, int height, gpointer) {
  GdkRGBA colour;
  gtk_style_context_get_color(gtk_widget_get_style_context(GTK_WIDGET(area)), &colour);
  // One turn a second, taken from the clock and not from a frame count, so the speed is the same
  // at any frame rate. A quarter of a second into the turn gives 0.25, a start angle of half pi.
  const double turn = static_cast<double>(g_get_monotonic_time() % 1000000) / 1000000.0;
  const double start = turn * 2 * G_PI;
  // The 2 pixels leave room for the stroke: at a size of 24 the radius is 10, and half of the 2.5
  // line reaches 11.25, inside the 12 available.
  const double radius = std::min(width, height) / 2.0 - 2;
  cairo_set_line_width(cr, 2.5);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_source_rgba(cr, colour.red, colour.green, colour.blue, colour.alpha * 0.25);
  cairo_arc(cr, width / 2.0, height / 2.0, radius, 0, 2 * G_PI);
  cairo_stroke(cr);
  cairo_set_source_rgba(cr, colour.red, colour.green, colour.blue, colour.alpha);
  cairo_arc(cr, width / 2.0, height / 2.0, radius, start, start + G_PI / 2);
  cairo_stroke(cr);
}

[[nodiscard]] GtkWidget* make_spinner() {
  GtkWidget* area = gtk_drawing_area_new();
  gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(area), 24);
  gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(area), 24);
  gtk_widget_set_halign(area, GTK_ALIGN_CENTER);
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), &draw_spinner, nullptr, nullptr);
  // Redrawn each frame while shown; the callback goes with the widget.
  gtk_widget_add_tick_callback(
      area,
      [](GtkWidget* widget, GdkFrameClock*, gpointer) -> gboolean {
        gtk_widget_queue_draw(widget);
        return G_SOURCE_CONTINUE;
      },
      nullptr, nullptr);
  return area;
}

[[nodiscard]] GtkWidget* make_loading_state(const std::string& product_name) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
  gtk_widget_add_css_class(box, "background");  // the window's colour over the blank web view
  gtk_widget_set_halign(box, GTK_ALIGN_FILL);
  gtk_widget_set_valign(box, GTK_ALIGN_FILL);
  GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
  gtk_widget_set_halign(inner, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(inner, GTK_ALIGN_CENTER);
  gtk_widget_set_vexpand(inner, TRUE);
  GtkWidget* name = gtk_label_new(nullptr);
  // The name is escaped, since an "&" or "<" in it would otherwise make the markup invalid.
  GCharPtr markup(g_markup_printf_escaped("<span size=\"xx-large\" weight=\"bold\">%s</span>",
                                          product_name.c_str()));
  gtk_label_set_markup(GTK_LABEL(name), markup.get());
  GtkWidget* spinner = make_spinner();
  gtk_box_append(GTK_BOX(inner), name);
  gtk_box_append(GTK_BOX(inner), spinner);
  gtk_box_append(GTK_BOX(box), inner);
  return box;
}

}  // namespace

// Needs a window that already has its child, as that child is moved under a new overlay here. The
// signals and timers get a raw pointer to this object, so the destructor has to undo them.
PageRecovery::PageRecovery(GtkWindow* window, WebKitWebView* web_view, Settings settings)
    : window_(window), web_view_(web_view), settings_(std::move(settings)) {
  // Both pointers become null when their object goes, so the window, the web view and this object
  // may end in any order.
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window_));
  g_object_add_weak_pointer(G_OBJECT(web_view), reinterpret_cast<gpointer*>(&web_view_));
  g_object_set_data(G_OBJECT(window), kSelfKey, this);

  // The loading state lies over whatever the window holds until the first page commits.
  GtkWidget* child = gtk_window_get_child(window);
  // Taking the child out of the window drops the window's reference. This one keeps the child
  // alive until the overlay holds it.
  auto kept = retain(child);
  gtk_window_set_child(window, nullptr);
  overlay_ = GTK_OVERLAY(gtk_overlay_new());
  gtk_overlay_set_child(overlay_, child);
  loading_ = make_loading_state(settings_.product_name);
  gtk_overlay_add_overlay(overlay_, loading_);
  gtk_window_set_child(window, GTK_WIDGET(overlay_));

  g_signal_connect(web_view, "load-changed", G_CALLBACK(&PageRecovery::on_load_changed), this);
  g_signal_connect(web_view, "load-failed", G_CALLBACK(&PageRecovery::on_load_failed), this);
  g_signal_connect(web_view, "load-failed-with-tls-errors",
                   G_CALLBACK(&PageRecovery::on_tls_failed), this);
  g_signal_connect(web_view, "web-process-terminated", G_CALLBACK(&PageRecovery::on_process_ended),
                   this);

  // The keys every browser binds, ahead of the page as the window's other keys are.
  GtkEventController* keys = gtk_shortcut_controller_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  for (const WindowKey& key : settings_.keys) {
    if (key.action != MenuAction::reload && key.action != MenuAction::back &&
        key.action != MenuAction::forward)
      continue;
    for (const std::string& trigger : key.triggers) {
      GtkShortcutTrigger* parsed = gtk_shortcut_trigger_parse_string(trigger.c_str());
      // A trigger GTK cannot parse is skipped, and the key's other triggers are still bound.
      if (parsed == nullptr) continue;
      GtkShortcut* shortcut =
          gtk_shortcut_new(parsed, gtk_callback_action_new(&on_key, nullptr, nullptr));
      // The action travels as a number and on_key looks the object up from the window. The
      // controller stays with the window, so a key pressed after this object is gone finds nothing
      // and is not handled.
      gtk_shortcut_set_arguments(shortcut, g_variant_new_int32(static_cast<int>(key.action)));
      gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(keys), shortcut);
    }
  }
  gtk_widget_add_controller(GTK_WIDGET(window), keys);

  // The mouse's back and forward buttons (8 and 9), before the page sees them. The window owns
  // the controller; our reference lets the destructor disconnect from it in any order.
  buttons_ = adopt(GTK_EVENT_CONTROLLER(gtk_gesture_click_new()));
  // Button 0 means any button; on_button picks out the two it wants.
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(buttons_.get()), 0);
  gtk_event_controller_set_propagation_phase(buttons_.get(), GTK_PHASE_CAPTURE);
  g_signal_connect(buttons_.get(), "pressed", G_CALLBACK(&PageRecovery::on_button), this);
  gtk_widget_add_controller(GTK_WIDGET(window), GTK_EVENT_CONTROLLER(g_object_ref(buttons_.get())));
}

// Timers and signal handlers hold a raw pointer to this object, so they go first. The network
// monitor is shared by the process and would otherwise go on calling here.
PageRecovery::~PageRecovery() {
  cancel_timer(timeout_source_);
  cancel_timer(retry_source_);
  cancel_timer(countdown_source_);
  if (monitor_) g_signal_handlers_disconnect_by_data(monitor_, this);
  g_signal_handlers_disconnect_by_data(buttons_.get(), this);
  if (web_view_) {
    g_signal_handlers_disconnect_by_data(web_view_, this);
    g_object_remove_weak_pointer(G_OBJECT(web_view_), reinterpret_cast<gpointer*>(&web_view_));
  }
  if (window_) {
    g_object_set_data(G_OBJECT(window_), kSelfKey, nullptr);
    g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  }
}

// Takes the id by reference and zeroes it, so it can be called whether or not a timer is pending.
// The one-shot timers zero their own id when they fire.
void PageRecovery::cancel_timer(guint& source) {
  if (source != 0) g_source_remove(source);
  source = 0;
}

// Called at every commit, but there is something to remove just the first time. The overlay held
// the widget, so the pointer is cleared with it.
void PageRecovery::hide_loading_state() {
  if (loading_ == nullptr) return;
  gtk_overlay_remove_overlay(overlay_, loading_);
  loading_ = nullptr;
}

void PageRecovery::show_page(Failure failure, const std::string& uri,
                             const std::string& technical) {
  // Retrying at once when the network comes back needs to know when it went.
  if (retries_by_itself(failure)) watch_network();
  // An empty result means no automatic try; the error page then stays until something else starts
  // a load.
  const std::optional<std::chrono::seconds> retry_in = failed_.failed(failure, uri);
  // Timers from an earlier failure go before new ones start, or two countdowns would write to the
  // same page.
  cancel_timer(retry_source_);
  cancel_timer(countdown_source_);
  const PageText text = describe(failure, settings_.product_name, host_of(uri), technical);
  const std::string page =
      render_page(error_page_html, text, uri, retry_in ? next_try_text(*retry_in) : "");
  // Set before the load begins, so that its start event arms no timeout and its commit is taken as
  // the error page's. It is cleared at that commit, or when the load fails or the web process
  // ends.
  own_load_pending_ = true;
  // The failed URL stays the page's address, so that reloading or "Try again" asks for it. This
  // load of our own reaches no navigation hook: WebKit asks no policy decision for it.
  webkit_web_view_load_alternate_html(web_view_, page.c_str(), uri.c_str(), nullptr);
  if (!retry_in) return;
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*retry_in);
  // The monotonic clock counts microseconds: a wait of 5 s is 5000 ms and adds 5,000,000.
  next_try_at_ = g_get_monotonic_time() + wait.count() * 1000;
  countdown_source_ = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, 1,
      [](gpointer data) -> gboolean {
        static_cast<PageRecovery*>(data)->count_down();
        return G_SOURCE_CONTINUE;
      },
      this, nullptr);
  retry_source_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()),
      [](gpointer data) -> gboolean {
        auto* self = static_cast<PageRecovery*>(data);
        // This source ends with the return below, so the id is cleared before retry_now would try
        // to remove it.
        self->retry_source_ = 0;
        self->retry_now();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

// Works from the fixed time of the next try and not from a count of ticks, so a late tick does not
// make the countdown drift.
void PageRecovery::count_down() {
  if (!own_page_shown_ || trying_) return;
  const gint64 left = std::max<gint64>(0, next_try_at_ - g_get_monotonic_time());
  // Rounds up to whole seconds: 4,200,000 microseconds left shows as 5, and 0 appears just when
  // the time is up.
  show_try_state(TryState::waiting, next_try_text(std::chrono::seconds((left + 999999) / 1000000)));
}

void PageRecovery::show_try_state(TryState state, const std::string& text) {
  // Without this check the script would run in a site's page.
  if (web_view_ == nullptr || !own_page_shown_) return;
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  // Values are passed as named arguments and not pasted into the script, so the text needs no
  // escaping.
  g_variant_dict_insert(&arguments, "state", "s", state == TryState::trying ? "trying" : "waiting");
  g_variant_dict_insert(&arguments, "text", "s", text.c_str());
  // Our page has no script of its own, and its policy allows none; this is the window's.
  webkit_web_view_call_async_javascript_function(
      web_view_, error_page_state_js.data(), static_cast<gssize>(error_page_state_js.size()),
      g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        // This callback is given no pointer to the object, so it may finish after the object is
        // gone.
        GError* raw = nullptr;
        auto value = adopt(webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &raw));
        GErrorPtr error(raw);
        if (error) log::debug(std::string("error page state not shown: ") + error->message);
      },
      nullptr);
}

void PageRecovery::retry_now() {
  // Also reached from a reload or the network's return, with the automatic try still pending; left
  // alone, that would load the page a second time.
  cancel_timer(retry_source_);
  if (failed_.uri().empty() || web_view_ == nullptr) return;
  // A navigation like any other: the hook is asked about it.
  webkit_web_view_load_uri(web_view_, failed_.uri().c_str());
}

// While a failure is open this asks for the failed address as a new load, and otherwise reloads
// the page shown.
void PageRecovery::reload() {
  if (!failed_.uri().empty()) {
    retry_now();
    return;
  }
  webkit_web_view_reload(web_view_);
}

// Just the sign counts: -3 also goes back one page. With no history in that direction nothing
// happens.
void PageRecovery::go(int steps) {
  if (steps < 0 && webkit_web_view_can_go_back(web_view_))
    webkit_web_view_go_back(web_view_);
  else if (steps > 0 && webkit_web_view_can_go_forward(web_view_))
    webkit_web_view_go_forward(web_view_);
}

void PageRecovery::watch_network() {
  if (monitor_) return;
  // Only once a load has failed: finding the monitor may ask the system bus.
  monitor_ = g_network_monitor_get_default();
  // Read when the watch begins, so that the first signal has a state to be compared with.
  network_available_ = g_network_monitor_get_network_available(monitor_);
  g_signal_connect(monitor_, "network-changed", G_CALLBACK(&PageRecovery::on_network_changed),
                   this);
}

// Reacts to the step from unavailable to available. A signal that reports available twice in a row
// starts nothing, and neither does a failure of a kind that is not retried by itself.
void PageRecovery::network_changed(bool available) {
  const bool came_back = available && !network_available_;
  network_available_ = available;
  if (came_back && retries_by_itself(failed_.failure()) && !failed_.uri().empty()) retry_now();
}

// A usual load arms the timeout at its start and disarms it at its commit, so the limit covers the
// wait for a first response and not the whole download. A redirect does not restart it.
void PageRecovery::load_changed(WebKitLoadEvent event) {
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      // A flag left over from an earlier load would make this one's failure read as a timeout.
      timed_out_ = false;
      cancel_timer(timeout_source_);
      // The error page is no new attempt: it gets no timeout, and the countdown goes on.
      if (own_load_pending_) break;
      if (own_page_shown_) {
        // "Try again", a reload or the automatic try: our page says so until the load ends.
        trying_ = true;
        cancel_timer(countdown_source_);
        show_try_state(TryState::trying, "");
        log::debug("error page: trying again");
      }
      timeout_source_ = g_timeout_add_full(
          G_PRIORITY_DEFAULT, static_cast<guint>(settings_.load_timeout.count()),
          [](gpointer data) -> gboolean {
            auto* self = static_cast<PageRecovery*>(data);
            self->timeout_source_ = 0;
            self->timed_out_ = true;
            // Ends in load-failed, as cancelled; the flag says why.
            if (self->web_view_) webkit_web_view_stop_loading(self->web_view_);
            return G_SOURCE_REMOVE;
          },
          this, nullptr);
      break;
    case WEBKIT_LOAD_COMMITTED:
      cancel_timer(timeout_source_);
      hide_loading_state();
      trying_ = false;
      // The commit of our own page leaves here before the lines below, which would forget the
      // failure and cancel the retry just planned.
      if (own_load_pending_) {
        own_load_pending_ = false;
        own_page_shown_ = true;
        break;
      }
      own_page_shown_ = false;
      cancel_timer(countdown_source_);
      // A page of its own: whatever failed before is over.
      failed_.page_shown();
      cancel_timer(retry_source_);
      break;
    case WEBKIT_LOAD_FINISHED:
      cancel_timer(timeout_source_);
      // When a failed attempt has already led to a new error page, that page is still pending and
      // brings its own text, so it is left alone.
      if (trying_ && !own_load_pending_) {
        // Ended without a page of its own or ours (stopped): the button is a button again.
        trying_ = false;
        show_try_state(TryState::waiting, "");
      }
      break;
    case WEBKIT_LOAD_REDIRECTED:
      break;
  }
}

// Returning true tells WebKit the failure is dealt with; false leaves it to WebKit's default
// handling.
bool PageRecovery::load_failed(const char* uri, const GError* error) {
  cancel_timer(timeout_source_);
  if (own_load_pending_) {
    // Our own page was replaced before it showed (a retry, say): nothing to explain.
    own_load_pending_ = false;
    return true;
  }
  const char* domain = error ? g_quark_to_string(error->domain) : "";
  const int code = error ? error->code : 0;
  log::debug("main-frame load failed: " + std::string(domain) + " " + std::to_string(code));
  Failure failure = classify_load_error(domain, code);
  std::string technical = error && error->message ? error->message : "";
  // The timeout stops the load, which WebKit reports as a cancellation, so the classified result
  // is replaced. The limit is in milliseconds: 30000 reads as 30 seconds.
  if (timed_out_) {
    timed_out_ = false;
    failure = Failure::timed_out;
    GCharPtr text(g_strdup_printf("No response within %lld seconds.",
                                  static_cast<long long>(settings_.load_timeout.count() / 1000)));
    technical = text.get();
  }
  if (failure == Failure::none) return false;
  show_page(failure, uri ? uri : "", technical);
  return true;
}

void PageRecovery::tls_failed(const char* uri, GTlsCertificateFlags errors) {
  cancel_timer(timeout_source_);
  log::debug("certificate refused: flags " + std::to_string(static_cast<unsigned>(errors)));
  // No way past it, and no retrying by itself: the certificate will not change on its own.
  show_page(Failure::insecure, uri ? uri : "", certificate_reason(problem_of(errors)));
}

// Loads the page again after a crash, until the crash record says to give up and the error page is
// shown instead.
void PageRecovery::process_ended(WebKitWebProcessTerminationReason reason) {
  // The program ended the process itself, so there is nothing to recover from.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  log::debug("web process ended: " + std::to_string(static_cast<int>(reason)));
  cancel_timer(timeout_source_);
  // These flags describe a page that went with its process. They are cleared before the new load,
  // so that its events are read as a real page's.
  own_load_pending_ = false;
  own_page_shown_ = false;
  trying_ = false;
  cancel_timer(countdown_source_);
  const char* current = webkit_web_view_get_uri(web_view_);
  // An open failure's address comes first, then the web view's own. With neither there is nothing
  // to load again.
  const std::string uri = !failed_.uri().empty() ? failed_.uri() : current ? current : "";
  if (uri.empty()) return;
  if (crashes_.record(CrashWindow::Clock::now()) == CrashResponse::give_up) {
    show_page(Failure::page_crashed, uri,
              reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                  ? "The page's web process ran out of memory."
                  : "The page's web process crashed.");
    return;
  }
  // The page it showed, once more; a new web process starts for it.
  webkit_web_view_load_uri(web_view_, uri.c_str());
}

void PageRecovery::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  static_cast<PageRecovery*>(data)->load_changed(event);
}

gboolean PageRecovery::on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error,
                                      gpointer data) {
  return static_cast<PageRecovery*>(data)->load_failed(uri, error);
}

gboolean PageRecovery::on_tls_failed(WebKitWebView*, char* uri, GTlsCertificate*,
                                     GTlsCertificateFlags errors, gpointer data) {
  static_cast<PageRecovery*>(data)->tls_failed(uri, errors);
  // Handled, so WebKit does not emit load-failed for the same load and show_page runs once.
  return TRUE;
}

void PageRecovery::on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                    gpointer data) {
  static_cast<PageRecovery*>(data)->process_ended(reason);
}

void PageRecovery::on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
  static_cast<PageRecovery*>(data)->network_changed(available);
}

void PageRecovery::on_button(GtkGestureClick* gesture, int, double, double, gpointer data) {
  const guint button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
  // Other buttons are left unclaimed, so ordinary clicks still reach the page.
  if (button != 8 && button != 9) return;
  gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
  static_cast<PageRecovery*>(data)->go(button == 8 ? -1 : 1);
}

gboolean PageRecovery::on_key(GtkWidget* window, GVariant* args, gpointer) {
  if (args == nullptr || !g_variant_is_of_type(args, G_VARIANT_TYPE_INT32)) return FALSE;
  // A false result leaves the key unhandled, so it can go on to the page.
  return run(GTK_WINDOW(window), static_cast<MenuAction>(g_variant_get_int32(args)));
}

// Can be called for any window: one without a recovery object, or whose web view is gone, gives
// false, as does an action not listed here. True means the action was taken on, even if there was
// no page to go back or forward to.
bool PageRecovery::run(GtkWindow* window, MenuAction action) {
  auto* self = static_cast<PageRecovery*>(g_object_get_data(G_OBJECT(window), kSelfKey));
  if (self == nullptr || self->web_view_ == nullptr) return false;
  switch (action) {
    case MenuAction::reload:
      self->reload();
      return true;
    case MenuAction::back:
      self->go(-1);
      return true;
    case MenuAction::forward:
      self->go(1);
      return true;
    default:
      return false;
  }
}

}  // namespace shell::gtk
