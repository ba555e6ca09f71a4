#include "shell/platform.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <gdk/wayland/gdkwayland.h>

#include "embedded/device_delegation_js.h"
#include "gtk/desktop_services/color_scheme.h"
#include "gtk/desktop_services/download_indicator.h"
#include "gtk/desktop_services/downloads.h"
#include "gtk/desktop_services/private_data.h"
#include "gtk/gobject_ptr.h"
#include "gtk/page/bridge_message.h"
#include "gtk/page/browser_link.h"
#include "gtk/page/frame_filter.h"
#include "gtk/page/link_menu.h"
#include "gtk/page/navigation_gate.h"
#include "gtk/page/open_budget.h"
#include "gtk/page/page_notifications.h"
#include "gtk/page/page_overlays.h"
#include "gtk/page/page_recovery.h"
#include "gtk/page/page_tools.h"
#include "gtk/page/permission_prompt.h"
#include "gtk/page/script_dialogs.h"
#include "gtk/page/spell_checking.h"
#include "gtk/window/activation.h"
#include "gtk/window/close_guard.h"
#include "gtk/window/header_bar.h"
#include "gtk/window/shortcuts_window.h"
#include "gtk/window/window_memory.h"
#include "gtk/window/x11_time.h"
#include "shell/log.h"
#include "shell/threads.h"

namespace shell::gtk {
namespace {

constexpr const char* kContentScheme = "app";
constexpr std::string_view kContentHost = "localhost";
// The shell's page scripts run in a script world of their own, which shares the page's DOM but
// none of its script: the page can neither reach their bridge nor bend the built-ins they use.
// The page's own world, in every frame, has no handler of ours.
constexpr const char* kShellWorld = "shell";
constexpr const char* kBridgeHandler = "bridge";
// What one window may hand to the system: a click's worth at once, then one a second.
constexpr unsigned kOpenBurst = 3;
constexpr std::chrono::seconds kOpenRefill{1};

[[nodiscard]] int logical(double units) {
  return static_cast<int>(std::lround(units));
}

[[nodiscard]] bool is_minimized(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  return surface != nullptr && GDK_IS_TOPLEVEL(surface) &&
         (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
}

[[nodiscard]] const char* action_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

[[nodiscard]] Initiator initiator_of(WebKitNavigationAction* action) {
  // WebKit carries a click's gesture over to the redirects that follow it.
  return webkit_navigation_action_is_user_gesture(action) ? Initiator::user : Initiator::page;
}

// Scheme and host only: the rest may carry what is nobody's business (a challenge, a code).
[[nodiscard]] std::string scheme_and_host(std::string_view uri) {
  auto target = url::basic_url_parse(uri);
  std::string where = target ? target->scheme + ":" : std::string("an unparsable URL");
  if (target && target->host) where += "//" + url::serialize_host(*target->host);
  return where;
}

// A page's pending bridge promise. Answered once; a second answer is dropped.
struct PendingReply {
  ScriptReplyPtr reply;
  GObjectPtr<JSCContext> context;
  bool answered = false;

  void answer(const CommandResult& result) {
    if (answered) return;
    answered = true;
    if (result) {
      // Replacing invalid UTF-8 keeps dump() from throwing into a C callback.
      std::string text =
          result.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      auto value = adopt(jsc_value_new_from_json(context.get(), text.c_str()));
      webkit_script_message_reply_return_value(reply.get(), value.get());
    } else {
      webkit_script_message_reply_return_error_message(reply.get(), result.error().c_str());
    }
  }
};

class GtkPlatform final : public Platform {
 public:
  // `own_environment`: the variables the loader set for this process only (platform_module.cpp),
  // which the programs we hand URLs to must not inherit.
  explicit GtkPlatform(std::vector<std::string> own_environment)
      : own_environment_(std::move(own_environment)) {}
  GtkPlatform(const GtkPlatform&) = delete;
  GtkPlatform& operator=(const GtkPlatform&) = delete;
  ~GtkPlatform() override;

  Result<> start(PlatformHost& host) override;
  int run() override;
  void quit(int status) override;
  void wake() override;
  Result<> create_window(const WindowOptions& options) override;
  void navigate(std::string_view web_view_label, const url::Url& target) override;
  void restore(std::string_view window_label) override;
  void focus(std::string_view window_label) override;
  void close(std::string_view window_label) override;
  void set_activation_token(std::optional<std::string> token) override;
  Result<> open_uri(const std::string& uri) override;

 private:
  // One window and the one web view it holds, under the same label. GTK owns both widgets; the
  // entry lives until the window's destroy signal.
  struct View {
    GtkPlatform* platform = nullptr;
    std::string label;
    NavigationHook on_navigation;
    NewWindowHandler on_new_window;
    GtkWindow* window = nullptr;
    WebKitWebView* web_view = nullptr;  // null once GTK has finalized it (a weak pointer)
    GObjectPtr<WebKitUserContentManager> content;
    std::unique_ptr<PageRecovery> recovery;
    std::unique_ptr<CloseGuard> guard;
    OpenBudget opens{kOpenBurst, kOpenRefill};
    std::unique_ptr<FrameFilter> frames;  // none: no frame sources, so no rule
    WaitingLoads waiting;                 // until_top_level_known, not yet answered
    // restore() has asked the window manager to bring the window back, which it says it did
    // only later: until the next focus, the window counts as restored.
    bool unminimizing = false;
  };
  // While a web view's hook or bridge call runs on the main thread, the URLs it hands to the
  // system count against that window's budget.
  class ChargeOpensTo {
   public:
    ChargeOpensTo(GtkPlatform& platform, View& view)
        : platform_(platform), previous_(std::exchange(platform.opening_for_, &view)) {}
    ChargeOpensTo(const ChargeOpensTo&) = delete;
    ChargeOpensTo& operator=(const ChargeOpensTo&) = delete;
    ~ChargeOpensTo() { platform_.opening_for_ = previous_; }

   private:
    GtkPlatform& platform_;
    View* previous_;
  };
  struct ShortcutBinding {
    MenuAction action;
    std::string trigger;  // GTK's accelerator syntax
  };

  [[nodiscard]] View* find(std::string_view label) const;
  void disconnect(View& view);
  void configure_web_data();
  void collect_shortcuts();
  [[nodiscard]] GtkEventController* make_shortcut_controller(GtkPropagationPhase phase);
  void serve_content(WebKitURISchemeRequest* request);
  void apply_window_icon(GtkWindow* window);
  void bridge_message(View& view, JSCValue* message, WebKitScriptMessageReply* reply);
  void run_shortcut(GtkWindow* window, MenuAction action);
  // The user's quit (its key, the menu): every window is asked to close as its close button
  // would; once the last has gone the program ends with status 0.
  void request_quit();
  void window_destroyed(View& view);
  // The hook's second answer, for a waiting load now known as the top page's.
  [[nodiscard]] Navigation decide_top_level(View& view, const char* uri);
  // Desktop integration: notifications, downloads, the desktop's colour scheme.
  void start_desktop_integration();
  void bring_forward(std::string_view window_label, const std::string& activation_token);

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError*,
                                 gpointer data);
  static gboolean on_tls_failed(WebKitWebView*, char* uri, GTlsCertificate*, GTlsCertificateFlags,
                                gpointer data);
  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer data);
  static void on_realize(GtkWidget* window, gpointer data);
  static void on_surface_state(GdkSurface* surface, GParamSpec*, gpointer data);
  static void on_destroy(GtkWidget* window, gpointer data);
  static gboolean on_shortcut(GtkWidget* window, GVariant* args, gpointer data);
  static void on_content_request(WebKitURISchemeRequest* request, gpointer data);
  static gboolean on_loop_ready(gpointer data);
  static gboolean on_drain(gpointer data);

  PlatformHost* host_ = nullptr;
  std::thread::id main_thread_;
  std::map<std::string, std::unique_ptr<View>, std::less<>> views_;
  std::vector<WindowKey> keys_;  // every key a window binds, from the one table
  std::vector<ShortcutBinding> shortcuts_;
  GObjectPtr<GdkTexture> icon_;
  std::vector<std::string> own_environment_;
  View* opening_for_ = nullptr;  // main thread only; see ChargeOpensTo
  bool quitting_ = false;        // main thread only; the user's quit is under way
  // The token of the next presentation: a window's creation, or a focus that brings it forward.
  std::optional<std::string> activation_token_;

  std::atomic<bool> quit_requested_{false};
  std::atomic<int> status_{0};
  // Wakes are accepted until the loop has returned; idles queued after that would never run.
  std::mutex wake_mutex_;
  bool accepting_ = true;

  // Last, so that they go first: their callbacks reach the members above.
  std::shared_ptr<SessionBus> session_bus_;
  std::shared_ptr<Notifier> notifier_;
  std::unique_ptr<PageNotifications> page_notifications_;
  std::unique_ptr<Downloads> downloads_;
  std::unique_ptr<ColorSchemeFollower> color_scheme_;
  std::unique_ptr<DevicePrompts> device_prompts_;
};

GtkPlatform::~GtkPlatform() {
  {
    std::lock_guard lock(wake_mutex_);
    accepting_ = false;
  }
  // Queued idles name this object; none may outlive it.
  while (g_idle_remove_by_data(this)) {
  }
  // Windows still open at exit go without telling the host, which may already be gone.
  auto views = std::move(views_);
  for (auto& [label, view] : views) {
    disconnect(*view);
    view->guard.reset();
    gtk_window_destroy(view->window);
  }
}

Result<> GtkPlatform::start(PlatformHost& host) {
  require_main_thread(&host, "GtkPlatform::start");
  // Start-up marks, for the benchmark's timeline (G_MESSAGES_DEBUG=vantrel timestamps them).
  log::debug("start-up: module loaded");
  host_ = &host;
  main_thread_ = std::this_thread::get_id();
  const Context& context = host.context();
  // Names the web data folders and WM_CLASS; must precede gtk_init. The rendering settings are
  // already in the environment (Platform::settle_environment, before any thread started).
  g_set_prgname(context.identity.identifier.c_str());
  if (!context.identity.product_name.empty())
    g_set_application_name(context.identity.product_name.c_str());
  if (!gtk_init_check()) return Error{"cannot open the display"};

  const WindowIcon& icon = context.default_window_icon;
  if (icon.width > 0 && icon.height > 0 &&
      icon.rgba.size() == std::size_t{icon.width} * icon.height * 4) {
    GBytesPtr pixels(g_bytes_new(icon.rgba.data(), icon.rgba.size()));  // GDK may keep it
    icon_ = adopt(gdk_memory_texture_new(static_cast<int>(icon.width),
                                         static_cast<int>(icon.height), GDK_MEMORY_R8G8B8A8,
                                         pixels.get(), std::size_t{icon.width} * 4));
  }
  collect_shortcuts();

  // Not registered as local or secure: that would block navigation to it from https pages.
  webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), kContentScheme,
                                         &GtkPlatform::on_content_request, this, nullptr);
  configure_web_data();
  start_desktop_integration();
  return Ok{};
}

void GtkPlatform::configure_web_data() {
  // Cookies, local storage, the HTTP cache and HSTS are the user's alone: their folders 0700
  // before WebKit makes them, folders of an earlier run tightened.
  const std::string& identifier = host_->context().identity.identifier;
  const std::string data_folder = std::string(g_get_user_data_dir()) + "/" + identifier;
  const std::string cache_folder = std::string(g_get_user_cache_dir()) + "/" + identifier;
  for (const std::string& folder : {data_folder, cache_folder})
    log::if_failed(make_private_folder(folder), "web data folder");
  // WebKit's network process writes those files; it inherits the umask it is started with, so
  // it is started under one that gives the user alone every file and folder it makes.
  const mode_t user_umask = umask(0077);
  // The default session keeps cookies in memory only; keep them beside the rest of the
  // application's web data so that a signed-in user stays signed in.
  WebKitNetworkSession* session = webkit_network_session_get_default();
  WebKitWebsiteDataManager* data = webkit_network_session_get_website_data_manager(session);
  const char* base = webkit_website_data_manager_get_base_data_directory(data);
  std::string directory = base ? std::string(base) : data_folder;
  if (directory != data_folder) log::if_failed(make_private_folder(directory), "web data folder");
  std::string cookies = directory + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session),
                                               cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  umask(user_umask);
}

void GtkPlatform::collect_shortcuts() {
  keys_ = window_keys(host_->menu());
  // The window's own: the menu's keys that mean something without a menu bar, and the list of
  // keys. The page tools and recovery bind theirs from the same table.
  for (const WindowKey& key : keys_) {
    const MenuAction action = key.action;
    if (action != MenuAction::quit && action != MenuAction::close_window &&
        action != MenuAction::minimize && action != MenuAction::toggle_full_screen &&
        action != MenuAction::undo && action != MenuAction::redo &&
        action != MenuAction::keyboard_shortcuts)
      continue;
    for (const std::string& trigger : key.triggers)
      shortcuts_.push_back({action, trigger});
  }
}

[[nodiscard]] bool is_editing(MenuAction action) {
  return action == MenuAction::undo || action == MenuAction::redo;
}

GtkEventController* GtkPlatform::make_shortcut_controller(GtkPropagationPhase phase) {
  GtkEventController* controller = gtk_shortcut_controller_new();
  gtk_event_controller_set_propagation_phase(controller, phase);
  for (const ShortcutBinding& binding : shortcuts_) {
    if (is_editing(binding.action) != (phase == GTK_PHASE_BUBBLE)) continue;
    GtkShortcutTrigger* trigger = gtk_shortcut_trigger_parse_string(binding.trigger.c_str());
    if (trigger == nullptr) {
      log::debug("window key " + binding.trigger + " not understood");
      continue;
    }
    GtkShortcut* shortcut = gtk_shortcut_new(
        trigger, gtk_callback_action_new(&GtkPlatform::on_shortcut, this, nullptr));
    gtk_shortcut_set_arguments(shortcut, g_variant_new_int32(static_cast<int>(binding.action)));
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(controller), shortcut);
  }
  return controller;
}

int GtkPlatform::run() {
  require_main_thread(host_, "GtkPlatform::run");
  // Ahead of any drain that was posted before the loop ran: the host sets up first.
  g_idle_add_full(G_PRIORITY_HIGH, &GtkPlatform::on_loop_ready, this, nullptr);
  // A flag and wakeups rather than g_main_loop_quit, which is lost when it comes before the loop
  // is running.
  while (!quit_requested_.load())
    g_main_context_iteration(nullptr, TRUE);
  {
    std::lock_guard lock(wake_mutex_);
    accepting_ = false;
  }
  return status_.load();
}

void GtkPlatform::quit(int status) {
  if (quit_requested_.exchange(true)) return;  // the first status stands
  status_.store(status);
  g_main_context_wakeup(nullptr);
}

void GtkPlatform::wake() {
  std::lock_guard lock(wake_mutex_);
  if (accepting_) g_idle_add_full(G_PRIORITY_DEFAULT, &GtkPlatform::on_drain, this, nullptr);
}

gboolean GtkPlatform::on_loop_ready(gpointer data) {
  auto* platform = static_cast<GtkPlatform*>(data);
  if (platform->host_) platform->host_->loop_ready();
  return G_SOURCE_REMOVE;
}

gboolean GtkPlatform::on_drain(gpointer data) {
  auto* platform = static_cast<GtkPlatform*>(data);
  if (platform->host_) platform->host_->drain();
  return G_SOURCE_REMOVE;
}

Result<> GtkPlatform::create_window(const WindowOptions& options) {
  require_main_thread(host_, "GtkPlatform::create_window");
  if (host_ == nullptr) return Error{"the display has not been started"};
  if (views_.contains(options.label))
    return Error{"a window labelled " + options.label + " exists"};

  auto view = std::make_unique<View>();
  view->platform = this;
  view->label = options.label;
  view->on_navigation = options.on_navigation;
  view->on_new_window = options.on_new_window;

  view->content = adopt(webkit_user_content_manager_new());
  for (const std::string& source : host_->page_scripts()) {
    UserScriptPtr script(webkit_user_script_new_for_world(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kShellWorld, nullptr, nullptr));
    webkit_user_content_manager_add_script(view->content.get(), script.get());
  }
  if (!options.frame_sources.empty()) {
    const char* cache = webkit_website_data_manager_get_base_cache_directory(
        webkit_network_session_get_website_data_manager(webkit_network_session_get_default()));
    const std::string folder =
        (cache ? std::string(cache)
               : std::string(g_get_user_cache_dir()) + "/" + host_->context().identity.identifier) +
        "/frame-rules";
    view->frames =
        std::make_unique<FrameFilter>(view->content.get(), options.frame_sources, folder);
  }
  if (!options.device_origins.empty()) {
    // In every frame: none hands the camera, microphone or location on to another origin.
    UserScriptPtr script(webkit_user_script_new_for_world(
        std::string(device_delegation_js).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kShellWorld, nullptr, nullptr));
    webkit_user_content_manager_add_script(view->content.get(), script.get());
  }
  g_signal_connect(view->content.get(), "script-message-with-reply-received::bridge",
                   G_CALLBACK(&GtkPlatform::on_bridge_message), view.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(
      view->content.get(), kBridgeHandler, kShellWorld);

  view->web_view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", view->content.get(), nullptr));
  // The window disposes of its child before its own "destroy" handler runs: the entry must not
  // reach the web view after that.
  g_object_add_weak_pointer(G_OBJECT(view->web_view), reinterpret_cast<gpointer*>(&view->web_view));
  WebKitSettings* settings = webkit_web_view_get_settings(view->web_view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Composited (GL) painting in the web process roughly doubles its memory and start-up time
  // for pages like the web app's, which need none of it.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Ahead of the policy handler, which ends the emission: downloads learn who started each.
  downloads_->attach(view->web_view);
  const bool first_window = views_.empty();
  if (first_window) log::debug("start-up: web view built");
  g_signal_connect(view->web_view, "decide-policy", G_CALLBACK(&GtkPlatform::on_decide_policy),
                   view.get());
  g_signal_connect(view->web_view, "create", G_CALLBACK(&GtkPlatform::on_create), view.get());
  // Ahead of the window's error pages: a top-level load that was to go to the system goes there
  // when it fails too, and shows no page of ours.
  g_signal_connect(view->web_view, "load-failed", G_CALLBACK(&GtkPlatform::on_load_failed),
                   view.get());
  g_signal_connect(view->web_view, "load-failed-with-tls-errors",
                   G_CALLBACK(&GtkPlatform::on_tls_failed), view.get());
  page_notifications_->attach(
      view->web_view, options.notification_origins,
      [this, label = options.label](const std::string& token) { bring_forward(label, token); });
  // A link's "Open Link in Browser" goes where a click on it would, on the same budget: the
  // user chose it.
  edit_link_menus(view->web_view, [this, label = options.label](const std::string& uri) {
    if (View* open = find(label)) {
      ChargeOpensTo charge(*this, *open);
      ask_new_window(uri, Initiator::user, open->on_new_window);
    }
  });

  // The first load starts the web process, whose start-up is the longest wait before the page's
  // first request: the window is built while it links. What follows only connects handlers and
  // builds widgets; the load's first signal comes from the main loop, after all of it.
  webkit_web_view_load_uri(view->web_view, url::serialize(options.start_url).c_str());
  if (first_window) log::debug("start-up: load requested");

  view->window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_title(view->window, options.title.c_str());
  if (options.chrome == WindowChrome::header_bar)
    add_header_bar(view->window, view->web_view, primary_menu(host_->menu(), keys_),
                   [this](GtkWindow* window, MenuAction action) { run_shortcut(window, action); });
  if (options.spell_checking == SpellChecking::user_languages)
    check_spelling_in_user_languages(view->web_view);
  // Find, zoom and print, with their keys; the find bar sits above the web view, the hovered
  // link's address, the zoom level and the progress bar over it, the downloads at its corner.
  gtk_window_set_child(
      view->window, over_top_right_corner(add_page_tools(view->window, view->web_view,
                                                         add_page_overlays(view->web_view), keys_),
                                          create_download_indicator(*downloads_, view->web_view)));
  // Loading state, error pages, crash recovery, reload and history keys (page_recovery.cpp).
  view->recovery = std::make_unique<PageRecovery>(
      view->window, view->web_view,
      PageRecovery::Settings{host_->context().identity.product_name, options.load_timeout, keys_});
  // The sizes are the page's: the window is larger by its header bar and frame. On a screen
  // smaller than the window, it opens within the work area: a size the window manager cuts after
  // the first layout costs the page a second layout and paint.
  const Extent frame = frame_around_child(view->window);
  const Extent wanted{logical(options.inner_size.width) + frame.width,
                      logical(options.inner_size.height) + frame.height};
  const Extent minimum = options.min_inner_size
                             ? Extent{logical(options.min_inner_size->width) + frame.width,
                                      logical(options.min_inner_size->height) + frame.height}
                             : Extent{1, 1};
  const WindowFit fit = fit_first_window(wanted, minimum, work_area(view->window));
  if (options.min_inner_size)
    gtk_widget_set_size_request(gtk_window_get_child(view->window),
                                std::max(fit.minimum.width - frame.width, 1),
                                std::max(fit.minimum.height - frame.height, 1));
  gtk_window_set_default_size(view->window, fit.size.width, fit.size.height);
  if (options.memory == WindowMemory::size_and_maximized)
    remember_window_geometry(view->window, host_->context().identity.identifier, wanted,
                             fit.minimum);
  if (!shortcuts_.empty()) {
    // Window keys in the capture phase win over the page, as a menu's keys would; every other
    // key (copy, paste, select all) still reaches the web view. Undo and redo come last, for
    // the keys the page leaves alone: the web view binds no undo key of its own.
    gtk_widget_add_controller(GTK_WIDGET(view->window),
                              make_shortcut_controller(GTK_PHASE_CAPTURE));
    gtk_widget_add_controller(GTK_WIDGET(view->window), make_shortcut_controller(GTK_PHASE_BUBBLE));
  }
  // The page's own dialogs and device requests, and how the window closes.
  const std::string& product_name =
      options.product_name.empty() ? host_->context().identity.product_name : options.product_name;
  show_script_dialogs_natively(view->window, view->web_view, product_name,
                               [this, label = options.label] {
                                 if (View* found = find(label); found && found->guard)
                                   found->guard->page_stayed();
                               });
  device_prompts_->attach(view->window, view->web_view, options.device_origins, product_name);
  view->guard = std::make_unique<CloseGuard>(
      view->window, view->web_view,
      CloseGuard::Settings{product_name, [this] { return quitting_ || views_.size() <= 1; },
                           downloads_.get(), [this] { quitting_ = false; }});
  g_signal_connect_after(view->window, "realize", G_CALLBACK(&GtkPlatform::on_realize), view.get());
  g_signal_connect(view->window, "destroy", G_CALLBACK(&GtkPlatform::on_destroy), view.get());

  View& created = *view;
  views_.emplace(options.label, std::move(view));
  show(created.window, std::exchange(activation_token_, std::nullopt));
  gtk_widget_grab_focus(GTK_WIDGET(created.web_view));
  return Ok{};
}

GtkPlatform::View* GtkPlatform::find(std::string_view label) const {
  auto it = views_.find(label);
  return it == views_.end() ? nullptr : it->second.get();
}

void GtkPlatform::disconnect(View& view) {
  if (view.web_view != nullptr) {
    g_signal_handlers_disconnect_by_data(view.web_view, &view);
    g_object_remove_weak_pointer(G_OBJECT(view.web_view),
                                 reinterpret_cast<gpointer*>(&view.web_view));
  }
  g_signal_handlers_disconnect_by_data(view.content.get(), &view);
  g_signal_handlers_disconnect_by_data(view.window, &view);
  if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(view.window)))
    g_signal_handlers_disconnect_by_data(surface, &view);
}

void GtkPlatform::navigate(std::string_view web_view_label, const url::Url& target) {
  require_main_thread(host_, "GtkPlatform::navigate");
  if (View* view = find(web_view_label))
    webkit_web_view_load_uri(view->web_view, url::serialize(target).c_str());
}

void GtkPlatform::restore(std::string_view window_label) {
  require_main_thread(host_, "GtkPlatform::restore");
  View* view = find(window_label);
  if (view == nullptr || !is_minimized(view->window)) return;
  gtk_window_unminimize(view->window);
  view->unminimizing = true;
}

void GtkPlatform::focus(std::string_view window_label) {
  require_main_thread(host_, "GtkPlatform::focus");
  View* view = find(window_label);
  if (view == nullptr) return;
  // The request the token came for has come: it is used up either way.
  std::optional<std::string> token = std::exchange(activation_token_, std::nullopt);
  // Restore, then focus: the focus is for the window coming back.
  const bool restoring = std::exchange(view->unminimizing, false);
  if (is_minimized(view->window) && !restoring) return;
  GtkWidget* widget = GTK_WIDGET(view->window);
  if (!gtk_widget_get_visible(widget) || !gtk_widget_get_mapped(widget)) return;
  present(view->window, token);
}

void GtkPlatform::set_activation_token(std::optional<std::string> token) {
  require_main_thread(host_, "GtkPlatform::set_activation_token");
  activation_token_ = std::move(token);
}

void GtkPlatform::close(std::string_view window_label) {
  require_main_thread(host_, "GtkPlatform::close");
  if (View* view = find(window_label)) gtk_window_close(view->window);
}

Result<> GtkPlatform::open_uri(const std::string& uri) {
  require_main_thread(host_, "GtkPlatform::open_uri");
  if (opening_for_ != nullptr && std::this_thread::get_id() == main_thread_ &&
      !opening_for_->opens.try_take(OpenBudget::Clock::now())) {
    log::debug("window " + opening_for_->label + ": too many URLs for the system; dropped " +
               scheme_and_host(uri));
    return Error{"too many URLs opened from this window"};
  }
  // With a display, GDK's launch context also gives the opened program its start-up token, so
  // the browser may take the focus.
  GdkDisplay* display = host_ ? gdk_display_get_default() : nullptr;
  auto launch = display ? GObjectPtr<GAppLaunchContext>(
                              G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)))
                        : adopt(g_app_launch_context_new());
  for (const std::string& name : own_environment_)
    g_app_launch_context_unsetenv(launch.get(), name.c_str());
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), launch.get(), &raw)) return Ok{};
  GErrorPtr error(raw);
  return Error{error ? error->message : "unable to open " + uri};
}

gboolean GtkPlatform::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer data) {
  auto* view = static_cast<View*>(data);
  ChargeOpensTo charge(*view->platform, *view);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    // Every other response (downloads among them) keeps WebKit's defaults.
    if (uri == nullptr || !view->waiting.take(uri)) return FALSE;
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) {
      // The frame rule should have stopped it before its request.
      log::debug("window " + view->label + ": a frame's load of " + scheme_and_host(uri) +
                 " stopped at its response");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // Let through, it keeps WebKit's defaults (a download stays a download).
    if (view->platform->decide_top_level(*view, uri) == Navigation::go_ahead) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = action_uri(action);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    ask_new_window(uri, initiator_of(action), view->on_new_window);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  const NavigationFacts facts{initiator_of(action), FrameKnown::not_yet,
                              view->frames ? view->frames->rule() : FrameRule::missing};
  switch (decide_navigation_of(uri, facts, view->on_navigation)) {
    case Navigation::go_ahead:
      webkit_policy_decision_use(decision);
      break;
    case Navigation::until_top_level_known:
      // A frame's load stops at the frame rule; the top page's comes back at its response.
      view->waiting.add(uri);
      webkit_policy_decision_use(decision);
      break;
    case Navigation::cancel:
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

Navigation GtkPlatform::decide_top_level(View& view, const char* uri) {
  const NavigationFacts facts{Initiator::page, FrameKnown::top_level,
                              view.frames ? view.frames->rule() : FrameRule::missing};
  return decide_navigation_of(uri, facts, view.on_navigation);
}

gboolean GtkPlatform::on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError*,
                                     gpointer data) {
  auto* view = static_cast<View*>(data);
  if (uri == nullptr || !view->waiting.take(uri)) return FALSE;
  // Failed before any response (no such host, refused, timed out): it is the top page's, since
  // only the main frame's failures come here. Its site is not ours to explain.
  ChargeOpensTo charge(*view->platform, *view);
  const std::string label = view->label;  // the hook may close the window
  if (view->platform->decide_top_level(*view, uri) == Navigation::go_ahead)
    log::debug("window " + label + ": the failed load of " + scheme_and_host(uri) +
               " was let through; nothing to show");
  return TRUE;
}

gboolean GtkPlatform::on_tls_failed(WebKitWebView* web_view, char* uri, GTlsCertificate*,
                                    GTlsCertificateFlags, gpointer data) {
  return on_load_failed(web_view, WEBKIT_LOAD_STARTED, uri, nullptr, data);
}

GtkWidget* GtkPlatform::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* view = static_cast<View*>(data);
  ChargeOpensTo charge(*view->platform, *view);
  ask_new_window(action_uri(action), initiator_of(action), view->on_new_window);
  return nullptr;
}

gboolean GtkPlatform::on_bridge_message(WebKitUserContentManager*, JSCValue* message,
                                        WebKitScriptMessageReply* reply, gpointer data) {
  auto* view = static_cast<View*>(data);
  view->platform->bridge_message(*view, message, reply);
  return TRUE;
}

void GtkPlatform::bridge_message(View& view, JSCValue* message, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>();
  pending->reply.reset(webkit_script_message_reply_ref(reply));
  pending->context = retain(jsc_value_get_context(message));

  GCharPtr json(jsc_value_to_json(message, 0));
  auto parsed = parse_bridge_message(json ? std::string_view(json.get()) : std::string_view());
  if (!parsed) {
    pending->answer(parsed.error());
    return;
  }
  // Only the shell's world has the handler, so the caller is one of the shell's scripts; what it
  // may do depends on its document and the web view's page both.
  const char* page = webkit_web_view_get_uri(view.web_view);
  BridgeCall call{
      std::move(parsed->command), std::move(parsed->args),  view.label,
      page ? page : "",           CallerKind::shell_script, std::move(parsed->document)};
  ChargeOpensTo charge(*this, view);
  PlatformHost* host = host_;
  host_->bridge_call(std::move(call), [pending, host](CommandResult result) {
    if (host->on_main_thread()) {
      pending->answer(result);
      return;
    }
    // WebKit objects belong to the main thread: the answer waits in the one request queue,
    // behind what this thread posted before it.
    log::if_failed(host->post([pending, answer = std::move(result)] { pending->answer(answer); }),
                   "bridge reply dropped");
  });
}

void GtkPlatform::serve_content(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto target = url::basic_url_parse(uri ? uri : "");
  std::optional<std::string> page;
  if (target && target->host && url::serialize_host(*target->host) == kContentHost)
    page = host_->context().assets.resolve(target->pathname());
  if (!page) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  const auto length = static_cast<gint64>(page->size());
  GBytesPtr bytes(g_bytes_new(page->data(), page->size()));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), "text/html");
  // The media type as a header too, so that the page's own requests see it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "text/html");
  if (const auto& policy = host_->context().security.content_security_policy)
    soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void GtkPlatform::on_content_request(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<GtkPlatform*>(data)->serve_content(request);
}

void GtkPlatform::apply_window_icon(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (!icon_ || surface == nullptr || !GDK_IS_TOPLEVEL(surface)) return;
  GList icons{};
  icons.data = icon_.get();
  gdk_toplevel_set_icon_list(GDK_TOPLEVEL(surface), &icons);
}

void GtkPlatform::on_realize(GtkWidget* window, gpointer data) {
  // After GTK's own realize, which sets the (empty) themed icon list.
  static_cast<View*>(data)->platform->apply_window_icon(GTK_WINDOW(window));
  // The surface goes with the window's unrealize, before its destroy signal lets `data` go.
  if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window)))
    g_signal_connect(surface, "notify::state", G_CALLBACK(&GtkPlatform::on_surface_state), data);
}

void GtkPlatform::on_surface_state(GdkSurface*, GParamSpec*, gpointer data) {
  // Back from minimised: a restore's wait is over, and a later minimise counts again.
  auto* view = static_cast<View*>(data);
  if (!is_minimized(view->window)) view->unminimizing = false;
}

void GtkPlatform::window_destroyed(View& view) {
  disconnect(view);
  if (opening_for_ == &view) opening_for_ = nullptr;  // its hook closed it
  std::string label = view.label;
  views_.erase(label);  // `view` is gone from here on
  if (host_) host_->window_destroyed(label);
}

void GtkPlatform::on_destroy(GtkWidget*, gpointer data) {
  auto* view = static_cast<View*>(data);
  view->platform->window_destroyed(*view);
}

gboolean GtkPlatform::on_shortcut(GtkWidget* window, GVariant* args, gpointer data) {
  if (args == nullptr || !g_variant_is_of_type(args, G_VARIANT_TYPE_INT32)) return FALSE;
  static_cast<GtkPlatform*>(data)->run_shortcut(GTK_WINDOW(window),
                                                static_cast<MenuAction>(g_variant_get_int32(args)));
  return TRUE;
}

void GtkPlatform::run_shortcut(GtkWindow* window, MenuAction action) {
  switch (action) {
    case MenuAction::quit:
      request_quit();
      break;
    case MenuAction::close_window:
      gtk_window_close(window);
      break;
    case MenuAction::minimize:
      gtk_window_minimize(window);
      break;
    case MenuAction::toggle_full_screen:
      if (gtk_window_is_fullscreen(window))
        gtk_window_unfullscreen(window);
      else
        gtk_window_fullscreen(window);
      break;
    case MenuAction::undo:
    case MenuAction::redo:
      for (const auto& [label, view] : views_)
        if (view->window == window)
          webkit_web_view_execute_editing_command(
              view->web_view, action == MenuAction::undo ? WEBKIT_EDITING_COMMAND_UNDO
                                                         : WEBKIT_EDITING_COMMAND_REDO);
      break;
    case MenuAction::find:
    case MenuAction::zoom_in:
    case MenuAction::zoom_out:
    case MenuAction::zoom_reset:
    case MenuAction::print:
      if (!run_page_tool(window, action)) log::debug("no page tools in this window");
      break;
    case MenuAction::reload:
    case MenuAction::back:
    case MenuAction::forward:
      if (!PageRecovery::run(window, action)) log::debug("no page in this window to reload");
      break;
    case MenuAction::copy_page_address:
    case MenuAction::open_page_in_browser:
      for (auto& [label, view] : views_) {
        if (view->window != window || view->web_view == nullptr) continue;
        const char* uri = webkit_web_view_get_uri(view->web_view);
        if (uri == nullptr || *uri == '\0') break;
        if (action == MenuAction::copy_page_address) {
          gdk_clipboard_set_text(gtk_widget_get_clipboard(GTK_WIDGET(window)), uri);
          log::debug("page address copied");
        } else if (!opens_in_browser(uri)) {
          log::debug("this page is not one for the browser");
        } else {
          // As a link to another site would go: through the new-window handler, on the budget.
          ChargeOpensTo charge(*this, *view);
          ask_new_window(uri, Initiator::user, view->on_new_window);
        }
        break;
      }
      break;
    case MenuAction::keyboard_shortcuts:
      show_shortcuts_window(window, keys_);
      break;
    case MenuAction::about:
      show_about_dialog(window, host_->context().identity,
                        icon_ ? GDK_PAINTABLE(icon_.get()) : nullptr);
      break;
    default:
      break;
  }
}

void GtkPlatform::request_quit() {
  require_main_thread(host_, "GtkPlatform::request_quit");
  if (views_.empty()) {
    quit(0);
    return;
  }
  quitting_ = true;
  std::vector<std::string> labels;
  for (const auto& [label, view] : views_)
    labels.push_back(label);
  // By label: a window that closes at once takes its entry with it.
  for (const std::string& label : labels)
    if (View* view = find(label); view && view->guard) view->guard->request();
}

void GtkPlatform::start_desktop_integration() {
  // Nothing here waits for anything: the notifier connects on its first notification, the
  // colour scheme is read once the bus answers.
  const Identity& identity = host_->context().identity;
  session_bus_ = std::make_shared<SessionBus>();
  notifier_ = std::make_shared<Notifier>(session_bus_, identity.product_name, identity.identifier,
                                         identity.notification_id_prefix);
  page_notifications_ = std::make_unique<PageNotifications>(notifier_);
  downloads_ = std::make_unique<Downloads>(webkit_network_session_get_default(), *notifier_,
                                           [this](const std::string& uri) {
                                             if (auto opened = open_uri(uri); !opened)
                                               log::debug(opened.error().message);
                                           });
  color_scheme_ = std::make_unique<ColorSchemeFollower>(*session_bus_);
  device_prompts_ = std::make_unique<DevicePrompts>();
}

void GtkPlatform::bring_forward(std::string_view window_label,
                                const std::string& activation_token) {
  // As a completed sign-in does: restore, then bring to the front with the focus.
  View* view = find(window_label);
  if (view == nullptr) return;
  if (is_minimized(view->window)) gtk_window_unminimize(view->window);
  // On Wayland only a token of the user's action lets a window take the focus; the
  // notification service hands one over with the click. (GTK 4.8 ignores one given as the
  // window's startup id: it goes through the display.)
  if (!activation_token.empty() && GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) {
    present(view->window, activation_token);
    return;
  }
  gtk_window_present_with_time(view->window, server_time(view->window));
}

}  // namespace
}  // namespace shell::gtk

// The module's one entry point, looked up by name when the platform is first needed.
extern "C" [[gnu::visibility("default")]] void shell_gtk_make_platform(
    std::unique_ptr<shell::Platform>* platform, const std::vector<std::string>* own_environment) {
  *platform = std::make_unique<shell::gtk::GtkPlatform>(
      own_environment ? *own_environment : std::vector<std::string>{});
}
