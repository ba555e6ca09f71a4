#pragma once
// Downloads of the web views. Each is written in a folder of its own inside the user's download
// folder and moved into place under a name no file there has yet, so nothing in that folder is
// ever followed, truncated or replaced. A page may start a few by itself, then the user is asked;
// a download that would fill the disk stops; its end, finished or failed, is told in a desktop
// notification (one a second per window at most) whose buttons open the file or show it in its
// folder. Downloads never reach the navigation hook.

#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <webkit/webkit.h>

#include "gtk/desktop_services/download_name.h"
#include "gtk/desktop_services/download_policy.h"
#include "gtk/desktop_services/notifications.h"
#include "gtk/gobject_ptr.h"

namespace shell::gtk {

// The user's download folder (XDG), made when it is configured but missing; ~/Downloads, made
// if missing, when the desktop names none.
[[nodiscard]] std::string download_folder();

// What a window's indicator shows.
struct DownloadProgress {
  unsigned running = 0;
  std::string name;             // of the first running download
  std::optional<double> share;  // 0..1 of all running downloads, when every length is known
};

class Downloads {
 public:
  // Opens a URI with the user's default application for it.
  using OpenUri = std::function<void(const std::string& uri)>;
  using ProgressWatcher = std::function<void(const DownloadProgress&)>;

  Downloads(WebKitNetworkSession* session, Notifier& notifier, OpenUri open_uri);
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;
  // Cancels what still runs: nothing partial is left behind.
  ~Downloads();

  // Before the web view's other decide-policy handlers are connected (they end the emission), so
  // that the downloads a user started are told from those a page started on its own. The
  // question about several downloads is asked in the web view's window.
  void attach(WebKitWebView* web_view);

  // Any download running.
  [[nodiscard]] bool in_progress() const;
  // Cancels every running download; each leaves no partial file, working file or placeholder.
  void cancel_all();

  // Calls `watcher` with the web view's downloads whenever they change, until `unwatch(id)`.
  [[nodiscard]] unsigned watch(WebKitWebView* web_view, ProgressWatcher watcher);
  void unwatch(unsigned id);

 private:
  struct Record {
    GObjectPtr<WebKitDownload> download;
    WebKitWebView* web_view = nullptr;  // compared only: it may be gone
    std::optional<WorkingFolder> working;
    std::string name;  // the sanitised suggestion, until it has a place
    std::string path;  // where it is saved, once in place
    bool ended = false;
    bool failed = false;
    std::string reason;  // why it failed, in the user's words; empty when not known
    bool quiet = false;  // refused or cancelled by the program: no notice
    bool held = false;   // waits for the user's answer about several downloads
  };
  struct View;

  [[nodiscard]] View* view_of(WebKitWebView* web_view);
  void started(WebKitDownload* download);
  bool decide_destination(WebKitDownload* download, const char* suggested);
  void received(WebKitDownload* download);
  void ended(WebKitDownload* download);
  void complete(Record& record);
  void stop(Record& record, std::string reason);
  void cancel_quietly(Record& record);
  void ask(View& view);
  void answer(View& view, UserChoice choice);
  void announce(WebKitWebView* web_view, const Record& record);
  void show_notice(const Record& record);
  void show_summary(View& view);
  void report_progress(WebKitWebView* web_view);
  void forget_view(WebKitWebView* web_view);

  static void on_web_view_gone(gpointer data, GObject* gone);
  static void on_started(WebKitNetworkSession*, WebKitDownload* download, gpointer data);
  static gboolean on_decide_destination(WebKitDownload* download, char* suggested, gpointer data);
  static void on_received(WebKitDownload* download, guint64 length, gpointer data);
  static void on_failed(WebKitDownload* download, GError* error, gpointer data);
  static void on_finished(WebKitDownload* download, gpointer data);

  GObjectPtr<WebKitNetworkSession> session_;
  Notifier& notifier_;
  OpenUri open_uri_;
  mode_t file_mode_;  // what the user's umask gives a new file
  // Shared with the notifications' buttons, which may outlive this: cancelled, they do nothing.
  std::shared_ptr<GCancellable> cancellable_;
  std::map<WebKitDownload*, Record> active_;
  std::map<WebKitWebView*, std::unique_ptr<View>> views_;
  std::map<unsigned, std::pair<WebKitWebView*, ProgressWatcher>> watchers_;
  unsigned next_watch_ = 1;
};

}  // namespace shell::gtk
