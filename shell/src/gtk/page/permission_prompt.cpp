/*
 * Turns a web view's device requests into an immediate answer or a prompt. The signal handler in
 * ViewState hands them to the Queue, which the views attached to one DevicePrompts share; next()
 * settles requests from the front until one needs the user, and answered() records the choice,
 * settles that request and calls next() again. Each web view owns its ViewState, which holds the
 * queue only weakly, so either side can go first: a dying view withdraws its requests through
 * forget, and a view that outlives the queue has its device requests denied.
 */
#include "gtk/page/permission_prompt.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <utility>

#include "gtk/gobject_ptr.h"
#include "gtk/page/device_permissions.h"
#include "gtk/window/question_dialog.h"
#include "shell/log.h"

namespace shell::gtk {
namespace {

constexpr const char* kStateKey = "vantrel-device-prompts";
// These index the answers list built in next(), so the two must change together.
constexpr std::size_t kDeny = 0;
constexpr std::size_t kAllow = 1;

// Empty when the address does not parse or its origin is opaque, as with a data: URL. Path and
// query drop out, so moving within one site keeps the origin equal.
[[nodiscard]] std::string origin_of(const char* uri) {
  auto parsed = url::basic_url_parse(uri ? uri : "");
  if (!parsed) return {};
  const url::Origin origin = url::origin(*parsed);
  return origin.is_opaque() ? std::string() : origin.serialize();
}

// What a request asks for; nothing for a request that is not about these devices.
[[nodiscard]] std::optional<Devices> devices_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return Devices(Device::location);
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return std::nullopt;
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  Devices devices;
  // Sharing the screen is none of these: refused below, as an empty set.
  if (webkit_user_media_permission_is_for_display_device(media)) return devices;
  if (webkit_user_media_permission_is_for_video_device(media))
    devices = devices.with(Device::camera);
  if (webkit_user_media_permission_is_for_audio_device(media))
    devices = devices.with(Device::microphone);
  return devices;
}

// Anything but allow is a denial, so a step that is not final cannot grant a device.
void settle(WebKitPermissionRequest* request, DeviceStep step) {
  if (step == DeviceStep::allow)
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
}

}  // namespace

struct ViewState;

struct DevicePrompts::Queue {
  struct Waiting {
    ViewState* view = nullptr;
    GObjectPtr<WebKitPermissionRequest> request;
    Devices devices;
    std::string origin;  // of the page when it asked
  };

  DeviceMemory memory;
  std::deque<Waiting> waiting;
  // The request under the open prompt. While it is set, next() opens nothing and new requests stay
  // in the deque.
  std::optional<Waiting> shown;
  GtkWindow* dialog = nullptr;

  void request(ViewState& view, WebKitPermissionRequest* request, Devices devices);
  void next();
  void answered(std::size_t answer);
  void forget(ViewState& view);
};

struct ViewState {
  std::weak_ptr<DevicePrompts::Queue> queue;
  GtkWindow* window = nullptr;
  WebKitWebView* web_view = nullptr;
  std::set<std::string, std::less<>> origins;
  std::string product_name;

  ViewState() = default;
  ViewState(const ViewState&) = delete;
  ViewState& operator=(const ViewState&) = delete;
  ~ViewState() {
    if (auto live = queue.lock()) live->forget(*this);
  }

  [[nodiscard]] std::string page_origin() const {
    return origin_of(webkit_web_view_get_uri(web_view));
  }

  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                        gpointer data) {
    auto devices = devices_of(request);
    // FALSE leaves the request to other handlers and WebKit's default; TRUE below claims it, so by
    // then it must be queued or answered.
    if (!devices) return FALSE;  // not ours
    auto* view = static_cast<ViewState*>(data);
    if (auto live = view->queue.lock()) {
      live->request(*view, request, *devices);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }
};

void DevicePrompts::Queue::request(ViewState& view, WebKitPermissionRequest* asked,
                                   Devices devices) {
  // The origin is taken now because the page may have moved on by the time its turn comes; next()
  // compares the two.
  waiting.push_back({&view, retain(asked), devices, view.page_origin()});
  next();
}

void DevicePrompts::Queue::next() {
  // One call can settle several entries, since those decided without the user go round again. It
  // ends with a prompt open or nothing waiting.
  while (!shown && !waiting.empty()) {
    Waiting first = std::move(waiting.front());
    waiting.pop_front();
    const std::string now = first.view->page_origin();
    // A page that has gone since it asked gets nothing, whatever came after it.
    const DeviceStep step = now != first.origin ? DeviceStep::deny
                                                : decide_device_request(now, first.view->origins,
                                                                        first.devices, memory);
    if (step != DeviceStep::ask_the_user) {
      if (step == DeviceStep::deny) log::debug("devices refused to " + first.origin);
      settle(first.request.get(), step);
      continue;
    }
    Question question;
    question.title = first.view->product_name;
    question.message = device_question(first.view->product_name, first.devices);
    question.detail = "The answer holds until " + first.view->product_name + " is closed.";
    question.answers = {"Deny", "Allow"};
    question.dismiss_answer = kDeny;
    GtkWindow* parent = first.view->window;
    // Set before the dialog opens, because answered() looks for the request here and ignores an
    // answer when there is none.
    shown = std::move(first);
    // The queue outlives no dialog of its own (forget), so the raw pointer is safe.
    dialog =
        ask(parent, question, [this](std::size_t answer, const std::string&) { answered(answer); });
  }
}

void DevicePrompts::Queue::answered(std::size_t answer) {
  // Cleared first, so that neither forget nor the destructor destroys a dialog that has already
  // answered.
  dialog = nullptr;
  std::optional<Waiting> done = std::exchange(shown, std::nullopt);
  if (!done) return;
  const DeviceAnswer given = answer == kAllow ? DeviceAnswer::allow : DeviceAnswer::deny;
  // Remembered before next() runs, so that requests already waiting are decided with this answer
  // in memory.
  memory.remember(done->devices, given);
  settle(done->request.get(), given == DeviceAnswer::allow ? DeviceStep::allow : DeviceStep::deny);
  next();
}

void DevicePrompts::Queue::forget(ViewState& view) {
  // Its requests can no longer be answered for it: refused.
  std::deque<Waiting> kept;
  for (Waiting& entry : waiting) {
    if (entry.view == &view)
      webkit_permission_request_deny(entry.request.get());
    else
      kept.push_back(std::move(entry));
  }
  // Put back before the dialog is destroyed: its answer runs next(), which must not meet an entry
  // that points to the dying view.
  waiting = std::move(kept);
  if (shown && shown->view == &view) {
    // The entry outlives the view for a moment; answered() needs only its devices and request.
    shown->view = nullptr;
    if (dialog != nullptr) gtk_window_destroy(dialog);  // answers Deny
  }
}

DevicePrompts::DevicePrompts() : queue_(std::make_shared<Queue>()) {}

DevicePrompts::~DevicePrompts() {
  // The waiting first, so that the open prompt's answer shows no other.
  for (auto& entry : queue_->waiting)
    webkit_permission_request_deny(entry.request.get());
  queue_->waiting.clear();
  // The dialog's callback holds a plain pointer to the queue, so it has to run while queue_ still
  // exists.
  if (queue_->dialog != nullptr) gtk_window_destroy(queue_->dialog);
}

void DevicePrompts::attach(GtkWindow* window, WebKitWebView* web_view,
                           const std::vector<url::Url>& origins, const std::string& product_name) {
  auto state = std::make_unique<ViewState>();
  state->queue = queue_;
  state->window = window;
  state->web_view = web_view;
  state->product_name = product_name;
  for (const url::Url& origin : origins) {
    const url::Origin tuple = url::origin(origin);
    // Opaque origins are left out, so a page without a usable origin finds no entry of its own
    // here.
    if (!tuple.is_opaque()) state->origins.insert(tuple.serialize());
  }
  g_signal_connect(web_view, "permission-request", G_CALLBACK(&ViewState::on_permission_request),
                   state.get());
  // The web view now owns the state, and the handler above points to it. Attach once per web view,
  // as the key holds a single state.
  g_object_set_data_full(G_OBJECT(web_view), kStateKey, state.release(),
                         [](gpointer data) { delete static_cast<ViewState*>(data); });
}

}  // namespace shell::gtk
