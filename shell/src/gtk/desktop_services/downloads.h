#pragma once
// Downloads of the web views: each is saved under the user's download folder with a name no file
// there has yet, and its end, finished or failed, is told in a desktop notification whose
// buttons open the file or show it in its folder. Downloads never reach the navigation hook.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <webkit/webkit.h>

#include "gtk/desktop_services/notifications.h"
#include "gtk/gobject_ptr.h"

namespace shell::gtk {

// The user's download folder (XDG), made when it is configured but missing; the home folder only
// when there is none.
[[nodiscard]] std::string download_folder();

class Downloads {
 public:
  // Opens a URI with the user's default application for it.
  using OpenUri = std::function<void(const std::string& uri)>;

  Downloads(WebKitNetworkSession* session, Notifier& notifier, OpenUri open_uri);
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;
  ~Downloads();

  // Whether a download has started and not yet ended.
  [[nodiscard]] bool in_progress() const;
  // Cancels every download in progress; each is gone, with its file, once in_progress() says so.
  void cancel_all();

 private:
  struct Record {
    GObjectPtr<WebKitDownload> download;
    std::string path;  // where it is saved, once decided
    bool failed = false;
    bool cancelled = false;  // by cancel_all: not a failure to tell of
  };

  void started(WebKitDownload* download);
  bool decide_destination(WebKitDownload* download, const char* suggested);
  void ended(WebKitDownload* download);

  static void on_started(WebKitNetworkSession*, WebKitDownload* download, gpointer data);
  static gboolean on_decide_destination(WebKitDownload* download, char* suggested, gpointer data);
  static void on_failed(WebKitDownload* download, GError* error, gpointer data);
  static void on_finished(WebKitDownload* download, gpointer data);

  GObjectPtr<WebKitNetworkSession> session_;
  Notifier& notifier_;
  OpenUri open_uri_;
  // Shared with the notifications' buttons, which may outlive this: cancelled, they do nothing.
  std::shared_ptr<GCancellable> cancellable_;
  std::map<WebKitDownload*, Record> active_;
};

}  // namespace shell::gtk
