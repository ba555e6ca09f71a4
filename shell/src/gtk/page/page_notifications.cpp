#include "gtk/page/page_notifications.h"

#include <map>

#include "gtk/page/notification_text.h"
#include "gtk/page/open_budget.h"
#include "shell/log.h"

namespace shell::gtk {
namespace {

constexpr const char* kStateKey = "vantrel-page-notifications";
// A few a second at most: a page that means to tell the user something needs no more, and a
// loop of notifications must not flood the desktop.
constexpr unsigned kNoticeBurst = 3;
constexpr std::chrono::milliseconds kNoticeRefill{333};

[[nodiscard]] std::string origin_of(const char* uri) {
  auto parsed = url::basic_url_parse(uri ? uri : "");
  if (!parsed) return {};
  const url::Origin origin = url::origin(*parsed);
  return origin.is_opaque() ? std::string() : origin.serialize();
}

struct SecurityOriginUnref {
  void operator()(WebKitSecurityOrigin* origin) const { webkit_security_origin_unref(origin); }
};

// What one web view needs; lives as long as the web view (its object data).
struct ViewState {
  std::set<std::string> origins;
  std::weak_ptr<Notifier> notifier;
  BringForward bring_forward;
  struct Shown {
    GObjectPtr<WebKitNotification> notification;
    NotificationKey key = 0;
  };
  std::map<WebKitNotification*, Shown> shown;
  OpenBudget pace{kNoticeBurst, kNoticeRefill};

  ViewState() = default;
  ViewState(const ViewState&) = delete;
  ViewState& operator=(const ViewState&) = delete;
  ~ViewState() {
    // None of their callbacks may run once this is gone.
    auto live = notifier.lock();
    for (auto& [notification, entry] : shown) {
      g_signal_handlers_disconnect_by_data(notification, this);
      if (live) live->withdraw(entry.key);
    }
  }

  // The permission and the display go by the top document's origin: no frame's request gets
  // an answer its page's origin would not.
  [[nodiscard]] bool allows(WebKitWebView* web_view) const {
    const std::string origin = origin_of(webkit_web_view_get_uri(web_view));
    return !origin.empty() && origins.contains(origin);
  }

  void show(WebKitNotification* notification) {
    auto live = notifier.lock();
    if (!live) return;
    if (!pace.try_take(OpenBudget::Clock::now())) {
      log::debug("page notification dropped: too many at once");
      return;
    }
    DesktopNotification notice;
    const char* title = webkit_notification_get_title(notification);
    const char* body = webkit_notification_get_body(notification);
    notice.summary = notification_title(title ? title : "");
    notice.body = notification_body(body ? body : "");
    NotificationCallbacks callbacks;
    callbacks.on_action = [this, notification](std::string_view action, const std::string& token) {
      if (action != kDefaultAction || !shown.contains(notification)) return;
      // The window first, so that whatever the page's handler does happens in front.
      if (bring_forward) bring_forward(token);
      webkit_notification_clicked(notification);
    };
    callbacks.on_closed = [this, notification] { forget(notification, /*page_closes=*/true); };
    const NotificationKey key = live->show(notice, std::move(callbacks));
    shown[notification] = {retain(notification), key};
    g_signal_connect(notification, "closed", G_CALLBACK(&ViewState::on_page_closed), this);
  }

  // The desktop closed it (page_closes: tell the page), or the page did (take it off the
  // desktop).
  void forget(WebKitNotification* notification, bool page_closes) {
    auto node = shown.extract(notification);
    if (node.empty()) return;
    g_signal_handlers_disconnect_by_data(notification, this);
    if (page_closes) {
      webkit_notification_close(notification);
    } else if (auto live = notifier.lock()) {
      live->withdraw(node.mapped().key);
    }
  }

  static void on_page_closed(WebKitNotification* notification, gpointer data) {
    static_cast<ViewState*>(data)->forget(notification, /*page_closes=*/false);
  }

  static gboolean on_permission_request(WebKitWebView* web_view, WebKitPermissionRequest* request,
                                        gpointer data) {
    if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;  // not ours
    if (static_cast<ViewState*>(data)->allows(web_view)) {
      webkit_permission_request_allow(request);
    } else {
      // The origin only: an address may carry what must not be logged.
      log::debug("notifications denied to " + origin_of(webkit_web_view_get_uri(web_view)));
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }

  static gboolean on_show_notification(WebKitWebView* web_view, WebKitNotification* notification,
                                       gpointer data) {
    auto* state = static_cast<ViewState*>(data);
    if (state->allows(web_view)) state->show(notification);
    return TRUE;  // never WebKit's own display
  }
};

}  // namespace

PageNotifications::PageNotifications(std::weak_ptr<Notifier> notifier)
    : notifier_(std::move(notifier)) {}

PageNotifications::~PageNotifications() {
  if (seeding_connected_)
    g_signal_handlers_disconnect_by_data(webkit_web_context_get_default(), this);
}

void PageNotifications::attach(WebKitWebView* web_view, const std::vector<url::Url>& origins,
                               BringForward bring_forward) {
  auto state = std::make_unique<ViewState>();
  for (const url::Url& origin : origins) {
    const url::Origin tuple = url::origin(origin);
    if (tuple.is_opaque()) continue;
    state->origins.insert(tuple.serialize());
  }
  state->notifier = notifier_;
  state->bring_forward = std::move(bring_forward);
  g_signal_connect(web_view, "permission-request", G_CALLBACK(&ViewState::on_permission_request),
                   state.get());
  g_signal_connect(web_view, "show-notification", G_CALLBACK(&ViewState::on_show_notification),
                   state.get());
  const std::size_t before = granted_.size();
  granted_.insert(state->origins.begin(), state->origins.end());
  g_object_set_data_full(G_OBJECT(web_view), kStateKey, state.release(),
                         [](gpointer data) { delete static_cast<ViewState*>(data); });

  // Seeded so that pages read "granted" before they ask, in this web process and in any later.
  WebKitWebContext* context = webkit_web_view_get_context(web_view);
  if (!seeding_connected_ && context == webkit_web_context_get_default()) {
    g_signal_connect(context, "initialize-notification-permissions",
                     G_CALLBACK(&PageNotifications::on_initialize_permissions), this);
    seeding_connected_ = true;
  }
  if (granted_.size() != before) seed(context);
}

void PageNotifications::on_initialize_permissions(WebKitWebContext* context, gpointer data) {
  static_cast<PageNotifications*>(data)->seed(context);
}

void PageNotifications::seed(WebKitWebContext* context) const {
  std::vector<std::unique_ptr<WebKitSecurityOrigin, SecurityOriginUnref>> origins;
  GList* allowed = nullptr;
  for (const std::string& origin : granted_) {
    origins.emplace_back(webkit_security_origin_new_for_uri(origin.c_str()));
    allowed = g_list_prepend(allowed, origins.back().get());
  }
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
  g_list_free(allowed);
}

}  // namespace shell::gtk
