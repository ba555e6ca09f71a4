/*
 * Follows each download of a web session from its first signal to a desktop notice. started()
 * files a Record in active_ and asks the web view's gate about it; decide_destination() gives it a
 * working folder, received() watches the disk, and ended() has complete() move the file into place
 * and announce it. A held download keeps transferring, and its Record outlives the transfer until
 * answer() settles it. Cancelling may run ended() and erase the Record, so code that cancels first
 * copies what it still needs and walks a collected list of pointers instead of active_.
 */
#include "gtk/desktop_services/downloads.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <glib/gstdio.h>

#include <vector>

#include "shell/log.h"

namespace shell::gtk {
namespace {

// Action names that come back from the notification; show_notice() treats whatever is not
// kShowAction as a wish to open the file.
constexpr const char* kOpenAction = "open";
constexpr const char* kShowAction = "show";
// Navigations remembered per web view, to tell whether the user started a download: a few more
// than a page's frames start at once.
constexpr std::size_t kRememberedNavigations = 64;

// Reasons shown to the user, as a second line under the file name in a failure notice.
constexpr const char* kNoSpace = "Not enough free disk space";
constexpr const char* kCutShort = "The transfer ended before the whole file came";
constexpr const char* kNotSaved = "It could not be saved in the download folder";

// Gives an empty string when the path has no URI form, for example because it is not absolute.
[[nodiscard]] std::string file_uri(const std::string& path) {
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  return uri ? uri.get() : "";
}

// For text shown to the user only: the result is made valid UTF-8, so it may differ from the real
// file name and must not be used to open the file.
[[nodiscard]] std::string display_name(const std::string& path) {
  GCharPtr name(g_filename_display_basename(path.c_str()));
  return name ? name.get() : path;
}

[[nodiscard]] std::string folder_of(const std::string& path) {
  GCharPtr folder(g_path_get_dirname(path.c_str()));
  return folder.get();
}

// A missing request or address becomes an empty string, the same form on_decide_policy() stores,
// so that start_of() can compare the two.
[[nodiscard]] std::string request_uri(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// The name a download that never got a destination goes by: the last part of its address.
[[nodiscard]] std::string name_from_request(WebKitDownload* download) {
  auto file = adopt(g_file_new_for_uri(request_uri(download).c_str()));
  GCharPtr base(g_file_get_basename(file.get()));
  return sanitize_download_name(base ? base.get() : "");
}

// What a new file of the user's gets: the working file is written under the program's tighter
// umask, and the finished one should look like any other the user saves.
[[nodiscard]] mode_t user_file_mode() {
  // The mask can only be read by setting it, so it is set and put straight back. It belongs to the
  // whole process, and the value used in between is a strict one: a file another thread creates at
  // that moment is not opened to others. With a mask of 022 the result is 0644.
  const mode_t mask = umask(0077);
  umask(mask);
  return 0666 & ~mask;
}

// Nothing when the folder cannot be queried; the callers then let the download go on instead of
// stopping it. The counts are widened to 64 bits before the multiplication, so that large disks do
// not overflow.
[[nodiscard]] std::optional<DiskSpace> disk_space(const std::string& folder) {
  struct statvfs info {};
  if (statvfs(folder.c_str(), &info) != 0) return std::nullopt;
  return DiskSpace{std::uint64_t{info.f_blocks} * info.f_frsize,
                   std::uint64_t{info.f_bavail} * info.f_frsize};
}

// The body's length as the response gave it, when what is written is that body (no content
// coding between); 0 when unknown.
[[nodiscard]] guint64 expected_length(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (response == nullptr) return 0;
  if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
    const char* coding = soup_message_headers_get_one(headers, "Content-Encoding");
    // With a coding such as gzip the header counts the packed bytes, which would not match the
    // bytes received after unpacking.
    if (coding != nullptr && g_ascii_strcasecmp(coding, "identity") != 0) return 0;
  }
  return webkit_uri_response_get_content_length(response);
}

// WebKit reports a transfer that the server cut short of its Content-Length as finished.
[[nodiscard]] bool cut_short(WebKitDownload* download) {
  const guint64 expected = expected_length(download);
  // With 1000 bytes expected, 600 received is cut short, while 1000 or more is not. An unknown
  // length proves nothing, so such a download passes as whole.
  return expected != 0 && webkit_download_get_received_data_length(download) < expected;
}

// What a pending ShowItems call needs for its fallback. It holds copies, because the notification
// that started the call may be gone when the reply comes.
struct ShowItemsCall {
  std::string path;
  Downloads::OpenUri open_uri;

  static void finished(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back the object show_in_folder() allocated, so it is freed on every return path.
    std::unique_ptr<ShowItemsCall> call(static_cast<ShowItemsCall*>(data));
    const dbus::CallEnd end = dbus::finish_call(source, result);
    // Cancelled: the downloads, and what open_uri reaches, are going.
    if (!end.error || end.cancelled()) return;
    // No file manager answers on the bus: open the folder instead.
    log::debug(std::string("ShowItems: ") + end.error->message);
    call->open_uri(file_uri(folder_of(call->path)));
  }
};

// Shows the file selected in its folder, through the file manager's D-Bus interface when one is
// there, otherwise by opening the folder.
void show_in_folder(GDBusConnection* bus, const std::string& path,
                    const Downloads::OpenUri& open_uri, GCancellable* cancellable) {
  if (bus == nullptr) {
    open_uri(file_uri(folder_of(path)));
    return;
  }
  const std::string uri = file_uri(path);
  const char* uris[] = {uri.c_str(), nullptr};
  // The variant copies the strings, so `uri` and `uris` may go out of scope while the call is
  // still running.
  g_dbus_connection_call(bus, dbus::file_manager_name, dbus::file_manager_path,
                         dbus::file_manager_name, "ShowItems", g_variant_new("(^ass)", uris, ""),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable, &ShowItemsCall::finished,
                         new ShowItemsCall{path, open_uri});
}

}  // namespace

// What one web view's downloads share: who started them, the question, the pace of notices.
struct Downloads::View {
  // Copied from a Record, which is erased soon after it is announced, while the summary may come
  // up to a second later.
  struct Notice {
    bool failed = false;
    std::string name;
    std::string path;  // finished: where it is; failed: the folder it was meant for
    std::string reason;
  };

  Downloads* owner = nullptr;
  WebKitWebView* web_view = nullptr;
  DownloadGate gate;
  NoticePacer pacer;
  std::optional<Notice> kept;  // the last notice held back for the summary
  // Nonzero exactly while a summary timer is pending. The timer holds a bare pointer to this View,
  // so the destructor must remove it.
  guint summary_source = 0;
  // The addresses of the web view's latest navigations, and whether the user started each.
  std::deque<std::pair<std::string, bool>> navigations;
  GtkWidget* question = nullptr;  // a weak pointer

  View() = default;
  View(const View&) = delete;
  View& operator=(const View&) = delete;
  ~View() {
    if (summary_source != 0) g_source_remove(summary_source);
    close_question();
  }

  // Detaches the dialog fully before destroying it: no response can come back into this View, and
  // GTK no longer holds the address of `question`, which it would otherwise write to later. Does
  // nothing when no dialog is open or when it went with its parent window.
  void close_question() {
    if (question == nullptr) return;
    GtkWidget* dialog = question;
    g_signal_handlers_disconnect_by_data(dialog, this);
    g_object_remove_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&question));
    question = nullptr;
    gtk_window_destroy(GTK_WINDOW(dialog));
  }

  // Searches from the newest navigation back and uses up the entry it finds, so that one click
  // vouches for one download: if a script then starts the same address again without a new
  // navigation, it counts as the page's own.
  [[nodiscard]] DownloadStart start_of(const std::string& uri) {
    for (auto it = navigations.rbegin(); it != navigations.rend(); ++it) {
      if (it->first != uri) continue;
      const bool gesture = it->second;
      // base() of a reverse iterator points one element further on, hence the step first. In a
      // list A, B, A the newest A is found at once, and this erases index 2.
      navigations.erase(std::next(it).base());
      return gesture ? DownloadStart::user_action : DownloadStart::page_alone;
    }
    // Nothing the user did led here (a download a script started by itself).
    return DownloadStart::page_alone;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* view = static_cast<View*>(data);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    // Every navigation is noted, since it is not yet known here which of them will turn into a
    // download. Past the limit the oldest is dropped, and a download from it would then count as
    // the page's own.
    view->navigations.emplace_back(uri ? uri : "",
                                   webkit_navigation_action_is_user_gesture(action) != FALSE);
    if (view->navigations.size() > kRememberedNavigations) view->navigations.pop_front();
    return FALSE;  // the decision is the other handlers'
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // Only a committed load counts as another page; a navigation that turns into a download
    // commits none and leaves the gate's answer standing.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<View*>(data)->gate.page_changed();
  }

  static void on_response(GtkDialog*, int response, gpointer data) {
    auto* view = static_cast<View*>(data);
    // Closing the question without an answer is no permission.
    view->owner->answer(*view,
                        response == GTK_RESPONSE_ACCEPT ? UserChoice::allow : UserChoice::deny);
  }

  static gboolean on_summary_due(gpointer data) {
    auto* view = static_cast<View*>(data);
    // Cleared first because the source ends with this call: show_summary() and whatever follows
    // may set a new timer, and the destructor must not remove an id that is no longer valid.
    view->summary_source = 0;
    view->owner->show_summary(*view);
    return G_SOURCE_REMOVE;
  }
};

// Tries the user's configured folder, then "Downloads" in the home folder, then the home folder
// itself. The first two are created when missing, and an existing folder counts as success. It is
// worked out anew on each call, so the result can differ between two downloads.
std::string download_folder() {
  const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (configured != nullptr && *configured != '\0' && g_mkdir_with_parents(configured, 0755) == 0)
    return configured;
  GCharPtr fallback(g_build_filename(g_get_home_dir(), "Downloads", nullptr));
  if (g_mkdir_with_parents(fallback.get(), 0755) == 0) return fallback.get();
  log::debug(std::string("no download folder: ") + g_strerror(errno));
  return g_get_home_dir();
}

// From here on each download the session starts reaches started(), including those of web views
// that were never attached.
Downloads::Downloads(WebKitNetworkSession* session, Notifier& notifier, OpenUri open_uri)
    : session_(retain(session)),
      notifier_(notifier),
      open_uri_(std::move(open_uri)),
      file_mode_(user_file_mode()),
      cancellable_(g_cancellable_new(), g_object_unref) {
  g_signal_connect(session_.get(), "download-started", G_CALLBACK(&Downloads::on_started), this);
}

Downloads::~Downloads() {
  // Runs while the handlers are still connected, so that downloads which end during the cancelling
  // go through ended() as usual.
  cancel_all();
  // Notification buttons and ShowItems calls hold their own reference to this object and may
  // outlive the downloads; they test it before they touch anything else.
  g_cancellable_cancel(cancellable_.get());
  g_signal_handlers_disconnect_by_data(session_.get(), this);
  // Some cancelled downloads may not have reported their end yet, and must not call into a
  // destroyed object when they do.
  for (auto& [download, record] : active_)
    g_signal_handlers_disconnect_by_data(download, this);
  for (auto& [web_view, view] : views_) {
    g_signal_handlers_disconnect_by_data(web_view, view.get());
    g_object_weak_unref(G_OBJECT(web_view), &Downloads::on_web_view_gone, this);
  }
}

// The web view is already being destroyed here, so the pointer serves only as a key to look up and
// compare.
void Downloads::on_web_view_gone(gpointer data, GObject* gone) {
  static_cast<Downloads*>(data)->forget_view(reinterpret_cast<WebKitWebView*>(gone));
}

// A second call for the same web view changes nothing. The signal handlers get the View's heap
// address, which stays the same when the pointer moves into the map.
void Downloads::attach(WebKitWebView* web_view) {
  if (views_.contains(web_view)) return;
  auto view = std::make_unique<View>();
  view->owner = this;
  view->web_view = web_view;
  g_signal_connect(web_view, "decide-policy", G_CALLBACK(&View::on_decide_policy), view.get());
  g_signal_connect(web_view, "load-changed", G_CALLBACK(&View::on_load_changed), view.get());
  g_object_weak_ref(G_OBJECT(web_view), &Downloads::on_web_view_gone, this);
  views_.emplace(web_view, std::move(view));
}

void Downloads::forget_view(WebKitWebView* web_view) {
  // Taken out of the map first, so view_of() no longer finds it during the cancelling below. The
  // View lives until `node` goes at the end of this function, and its destructor then stops the
  // timer and closes the question. Downloads that are not held carry on, and their notices are
  // shown without pacing.
  auto node = views_.extract(web_view);
  if (node.empty()) return;
  // The question goes with its window: what waited for it is not downloaded.
  std::vector<WebKitDownload*> held;
  for (auto& [download, record] : active_)
    if (record.web_view == web_view && record.held) held.push_back(download);
  for (WebKitDownload* download : held)
    if (auto it = active_.find(download); it != active_.end()) cancel_quietly(it->second);
}

Downloads::View* Downloads::view_of(WebKitWebView* web_view) {
  auto it = views_.find(web_view);
  return it == views_.end() ? nullptr : it->second.get();
}

// A held download counts as in progress, even when its transfer is over and it only waits for the
// answer.
bool Downloads::in_progress() const {
  for (const auto& [download, record] : active_)
    if (!record.quiet) return true;
  return false;
}

void Downloads::cancel_all() {
  // Collected first, because cancelling can erase entries and would break a loop over the map.
  // Each one is looked up again for the same reason.
  std::vector<WebKitDownload*> all;
  for (auto& [download, record] : active_)
    all.push_back(download);
  for (WebKitDownload* download : all)
    if (auto it = active_.find(download); it != active_.end()) cancel_quietly(it->second);
  for (auto& [web_view, view] : views_)
    if (view->question != nullptr) {
      view->close_question();
      // Without this the gate would stay in its asking state with no dialog open, and later
      // downloads would be held for an answer that cannot come.
      view->gate.answered(UserChoice::deny);
    }
}

// The new watcher is called before this returns, so it starts from the present state. Other
// watchers of the same web view are called as well.
unsigned Downloads::watch(WebKitWebView* web_view, ProgressWatcher watcher) {
  const unsigned id = next_watch_++;
  watchers_[id] = {web_view, std::move(watcher)};
  report_progress(web_view);
  return id;
}

void Downloads::unwatch(unsigned id) {
  watchers_.erase(id);
}

// Sums up the web view's running downloads for its watchers. The share is set only when every
// length is known: 30 of 100 bytes and 20 of 100 give 0.25, while one download of unknown length
// leaves it unset. With nothing running the watchers get a default progress, which tells them that
// the last download has ended.
void Downloads::report_progress(WebKitWebView* web_view) {
  DownloadProgress progress;
  guint64 received = 0;
  guint64 expected = 0;
  bool all_known = true;
  for (const auto& [download, record] : active_) {
    if (record.web_view != web_view || record.ended || record.quiet) continue;
    // The name shown is that of the first one met in the map's order, not necessarily the newest.
    if (progress.running++ == 0) progress.name = record.name;
    received += webkit_download_get_received_data_length(download);
    const guint64 length = expected_length(download);
    all_known = all_known && length != 0;
    expected += length;
  }
  if (progress.running > 0 && all_known && expected > 0)
    progress.share = std::min(1.0, static_cast<double>(received) / static_cast<double>(expected));
  for (const auto& [id, watcher] : watchers_)
    if (watcher.first == web_view) watcher.second(progress);
}

void Downloads::on_started(WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
  static_cast<Downloads*>(data)->started(download);
}

void Downloads::started(WebKitDownload* download) {
  Record& record = active_[download];
  // The reference keeps the download alive while it is in the map, whose key is the bare pointer.
  record.download = retain(download);
  record.web_view = webkit_download_get_web_view(download);
  record.name = name_from_request(download);
  // Connected before the gate is asked, since a refusal cancels the download at once and ended()
  // has to hear of it to erase the record.
  g_signal_connect(download, "decide-destination", G_CALLBACK(&Downloads::on_decide_destination),
                   this);
  g_signal_connect(download, "received-data", G_CALLBACK(&Downloads::on_received), this);
  g_signal_connect(download, "failed", G_CALLBACK(&Downloads::on_failed), this);
  g_signal_connect(download, "finished", G_CALLBACK(&Downloads::on_finished), this);

  WebKitWebView* web_view = record.web_view;
  View* view = view_of(web_view);
  if (view == nullptr) return;  // not a window's: nothing to count it against
  const DownloadStart start = view->start_of(request_uri(download));
  switch (view->gate.admit(start, DownloadClock::now())) {
    case Admission::go:
      break;
    case Admission::ask:
      // Set before ask(), which answers with a denial right away when the web view sits in no
      // window; answer() looks only at held records. `record` may be gone afterwards, which is why
      // `web_view` was copied above.
      record.held = true;
      ask(*view);
      break;
    case Admission::hold:
      record.held = true;
      break;
    case Admission::refuse:
      log::debug("download refused: the user does not allow this page several downloads");
      cancel_quietly(record);  // `record` may be gone after this
      return;
  }
  report_progress(web_view);
}

gboolean Downloads::on_decide_destination(WebKitDownload* download, char* suggested,
                                          gpointer data) {
  return static_cast<Downloads*>(data)->decide_destination(download, suggested);
}

// Returning true tells WebKit that the matter is settled here, also when the download was just
// stopped and got no destination.
bool Downloads::decide_destination(WebKitDownload* download, const char* suggested) {
  auto it = active_.find(download);
  if (it == active_.end()) return false;
  Record& record = it->second;
  if (record.quiet) return true;
  const std::string folder = download_folder();
  record.name = sanitize_download_name(suggested ? suggested : "");
  // With an unknown length this tests only whether the reserve is still free; received() keeps
  // watching while the data comes in.
  if (auto disk = disk_space(folder);
      disk && leaves_too_little_space(*disk, expected_length(download))) {
    stop(record, kNoSpace);
    return true;
  }
  auto working = WorkingFolder::make(folder, record.name);
  if (!working) {
    log::debug("download not saved: " + working.error().message);
    stop(record, kNotSaved);
    return true;
  }
  // From now on the record owns the folder, and resetting it or erasing the record removes an
  // unfinished file.
  record.working.emplace(std::move(*working));
  // The working folder is new and empty: there is nothing WebKit could overwrite.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, record.working->file_path().c_str());
  report_progress(record.web_view);
  return true;
}

void Downloads::on_received(WebKitDownload* download, guint64, gpointer data) {
  static_cast<Downloads*>(data)->received(download);
}

void Downloads::received(WebKitDownload* download) {
  auto it = active_.find(download);
  // After a stop the last data signals may still arrive; without this test they would cancel again
  // or report progress for a download given up.
  if (it == active_.end() || it->second.quiet || it->second.failed) return;
  Record& record = it->second;
  if (record.working) {
    const guint64 expected = expected_length(download);
    const guint64 written = webkit_download_get_received_data_length(download);
    const auto disk = disk_space(record.working->destination_folder());
    // Only the bytes still to come are counted, as those written already show in the free space.
    // The comparison keeps the unsigned difference from wrapping when more arrives than was
    // announced; with an unknown length it is 0, and just the reserve is guarded.
    if (disk && leaves_too_little_space(*disk, expected > written ? expected - written : 0)) {
      stop(record, kNoSpace);
      return;
    }
  }
  report_progress(record.web_view);
}

void Downloads::on_failed(WebKitDownload* download, GError* error, gpointer data) {
  auto* self = static_cast<Downloads*>(data);
  if (error) log::debug(std::string("download failed: ") + error->message);
  // Only marks the record. The notice and the cleaning up wait for "finished", so they happen
  // once.
  if (auto it = self->active_.find(download); it != self->active_.end()) it->second.failed = true;
}

void Downloads::on_finished(WebKitDownload* download, gpointer data) {
  static_cast<Downloads*>(data)->ended(download);
}

// Ends a download with a failure notice that names the reason, whereas cancel_quietly() ends it
// without any notice.
void Downloads::stop(Record& record, std::string reason) {
  record.failed = true;
  record.reason = std::move(reason);
  // Erasing the record drops its reference to the download, so this one keeps the object alive
  // until the cancel call has returned.
  GObjectPtr<WebKitDownload> download = retain(record.download.get());
  // Reported as failed, then finished; `record` may be gone after this.
  webkit_download_cancel(download.get());
}

// Ends a download without a notice, whether it is running or is over and was held.
void Downloads::cancel_quietly(Record& record) {
  // Set before the cancel, so that ended() erases the record instead of completing it, and a
  // destination still asked for is not given.
  record.quiet = true;
  record.held = false;
  record.working.reset();  // nothing of it stays, whatever WebKit still does
  GObjectPtr<WebKitDownload> download = retain(record.download.get());
  WebKitWebView* web_view = record.web_view;
  // A download that has ended sends no more signals, so nothing else would erase its record.
  if (record.ended) {
    active_.erase(download.get());
  } else {
    webkit_download_cancel(download.get());  // `record` may be gone after this
  }
  report_progress(web_view);
}

void Downloads::ended(WebKitDownload* download) {
  // "failed" comes before "finished"; either way the download ends here.
  auto it = active_.find(download);
  if (it == active_.end()) return;
  g_signal_handlers_disconnect_by_data(download, this);
  Record& record = it->second;
  record.ended = true;
  WebKitWebView* web_view = record.web_view;
  if (record.quiet) {
    active_.erase(it);
  } else if (!record.held) {
    complete(record);
    active_.erase(it);
  }  // held: it waits in its working folder for the user's answer
  report_progress(web_view);
}

// Settles the outcome and announces it; erasing the record is left to the caller. It must run
// after the transfer has ended, and for a held download only after the user allowed it.
void Downloads::complete(Record& record) {
  if (!record.failed && cut_short(record.download.get())) {
    record.failed = true;
    record.reason = kCutShort;
  }
  if (!record.failed && record.working) {
    // The name may differ from the one suggested, for example "name (1)" when that one is taken,
    // so the notice uses the path returned here.
    if (auto placed = record.working->move_into_place(file_mode_)) {
      record.path = *placed;
    } else {
      log::debug("download not moved into place: " + placed.error().message);
      record.failed = true;
      record.reason = kNotSaved;
    }
  }
  // An empty path without a failure means that no working folder was ever made, so there is no
  // file to show.
  if (record.failed || record.path.empty()) {
    record.failed = true;
    record.working.reset();
  }
  announce(record.web_view, record);
}

// Opens the question and returns at once; on_response() brings the choice later, and downloads
// started meanwhile are held by the gate.
void Downloads::ask(View& view) {
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view.web_view));
  if (!GTK_IS_WINDOW(root)) {
    // There is no window to put the question on, and leaving it open would hold the downloads for
    // good.
    answer(view, UserChoice::deny);
    return;
  }
  GtkWidget* dialog = gtk_message_dialog_new(
      GTK_WINDOW(root), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", "This page wants to download several files");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                           "It started them by itself, without a click.");
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_Don't allow", GTK_RESPONSE_REJECT);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_Allow", GTK_RESPONSE_ACCEPT);
  // Enter and Escape keep the files out.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  if (const char* name = g_get_application_name()) gtk_window_set_title(GTK_WINDOW(dialog), name);
  view.question = dialog;
  // The dialog can be destroyed together with its parent window; GTK then sets `question` to null,
  // and close_question() finds nothing to do.
  g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&view.question));
  g_signal_connect(dialog, "response", G_CALLBACK(&View::on_response), &view);
  gtk_window_present(GTK_WINDOW(dialog));
}

// Applies one choice to every held download of the web view. After a denial they are cancelled
// quietly; after permission those still running go on as normal ones, and those that ended in the
// meantime are completed here, since no further signal will come for them.
void Downloads::answer(View& view, UserChoice choice) {
  view.close_question();
  view.gate.answered(choice);
  std::vector<WebKitDownload*> held;
  for (auto& [download, record] : active_)
    if (record.web_view == view.web_view && record.held) held.push_back(download);
  for (WebKitDownload* download : held) {
    auto it = active_.find(download);
    if (it == active_.end()) continue;
    Record& record = it->second;
    if (choice == UserChoice::deny) {
      cancel_quietly(record);
      continue;
    }
    record.held = false;
    if (record.ended) {
      complete(record);
      active_.erase(it);
    }
  }
  report_progress(view.web_view);
}

// Shows the notice now or keeps it for the summary. Of several kept ones only the latest is stored
// in full, while the pacer counts them all.
void Downloads::announce(WebKitWebView* web_view, const Record& record) {
  View* view = view_of(web_view);
  if (view == nullptr) {
    show_notice(record);
    return;
  }
  const auto now = DownloadClock::now();
  if (view->pacer.offer(record.failed, now) == NoticePacer::Pace::show_now) {
    show_notice(record);
    return;
  }
  view->kept = View::Notice{record.failed, record.name, record.path, record.reason};
  // One timer serves all notices kept until it fires.
  if (view->summary_source != 0) return;
  const auto due = view->pacer.due().value_or(now);
  // Rounded up so that the timer does not fire early. With the last notice at 0 ms and this one at
  // 300 ms, the wait is 700 ms; a due time already past gives 0.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
  view->summary_source =
      g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::max<long>(0, wait)),
                         &View::on_summary_due, view, nullptr);
}

void Downloads::show_notice(const Record& record) {
  DesktopNotification notice;
  if (record.failed) {
    notice.summary = "Download failed";
    notice.body = record.name;
    if (!record.reason.empty()) notice.body += "\n" + record.reason;
    notifier_.show(notice, {});
    return;
  }
  notice.summary = "Download finished";
  notice.body = display_name(record.path) + "\nSaved to " + display_name(folder_of(record.path));
  notice.buttons = {{kOpenAction, "Open"}, {kShowAction, "Show in Folder"}};
  NotificationCallbacks callbacks;
  // Captures copies and no pointer to this object, since the user may press a button long after
  // the downloads are gone. The notifier is held by reference, so it is used only after the
  // cancellable has been tested.
  callbacks.on_action = [path = record.path, open_uri = open_uri_, &notifier = notifier_,
                         cancellable = cancellable_](std::string_view action, const std::string&) {
    if (g_cancellable_is_cancelled(cancellable.get())) return;
    if (action == kShowAction)
      show_in_folder(notifier.session_bus(), path, open_uri, cancellable.get());
    else  // the notification itself, or its Open button
      open_uri(file_uri(path));
  };
  notifier_.show(notice, std::move(callbacks));
}

// Taking the counts restarts the pacer's interval, so the next notice waits at least a second
// after this one.
void Downloads::show_summary(View& view) {
  const NoticePacer::Kept kept = view.pacer.take(DownloadClock::now());
  std::optional<View::Notice> last = std::exchange(view.kept, std::nullopt);
  if (kept.finished + kept.failed == 0 || !last) return;
  // A single kept notice is shown as an ordinary one, with its name, reason and buttons, instead
  // of a count of one.
  if (kept.finished + kept.failed == 1) {
    Record single;
    single.failed = last->failed;
    single.name = last->name;
    single.path = last->path;
    single.reason = last->reason;
    show_notice(single);
    return;
  }
  DesktopNotification notice;
  notice.summary = summary_of(kept);
  // A failed download has no path, so the folder is looked up again; otherwise it is the folder of
  // the latest finished file.
  const std::string folder = last->failed ? download_folder() : folder_of(last->path);
  if (kept.finished > 0) notice.body = "Saved to " + display_name(folder);
  NotificationCallbacks callbacks;
  // When all of them failed there is no saved file to lead to, so the notice gets neither a folder
  // line nor a button.
  if (kept.finished > 0) {
    notice.buttons = {{kShowAction, "Show in Folder"}};
    callbacks.on_action = [folder, open_uri = open_uri_, cancellable = cancellable_](
                              std::string_view, const std::string&) {
      if (!g_cancellable_is_cancelled(cancellable.get())) open_uri(file_uri(folder));
    };
  }
  notifier_.show(notice, std::move(callbacks));
}

}  // namespace shell::gtk
