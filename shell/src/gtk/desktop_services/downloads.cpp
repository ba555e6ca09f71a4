#include "gtk/desktop_services/downloads.h"

#include <glib/gstdio.h>

#include <vector>

#include "gtk/desktop_services/download_name.h"
#include "shell/log.h"

namespace shell::gtk {
namespace {

constexpr const char* kOpenAction = "open";
constexpr const char* kShowAction = "show";

[[nodiscard]] std::string file_uri(const std::string& path) {
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  return uri ? uri.get() : "";
}

[[nodiscard]] std::string display_name(const std::string& path) {
  GCharPtr name(g_filename_display_basename(path.c_str()));
  return name ? name.get() : path;
}

// The name a download that never got a destination goes by: the last part of its address.
[[nodiscard]] std::string name_from_request(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  auto file = adopt(g_file_new_for_uri(uri ? uri : ""));
  GCharPtr base(g_file_get_basename(file.get()));
  return sanitize_download_name(base ? base.get() : "");
}

struct ShowItemsCall {
  std::string path;
  Downloads::OpenUri open_uri;

  static void finished(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ShowItemsCall> call(static_cast<ShowItemsCall*>(data));
    GError* raw = nullptr;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    GErrorPtr error(raw);
    // Cancelled: the downloads, and what open_uri reaches, are going.
    if (!error || g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    // No file manager answers on the bus: open the folder instead.
    log::debug(std::string("ShowItems: ") + error->message);
    GCharPtr folder(g_path_get_dirname(call->path.c_str()));
    call->open_uri(file_uri(folder.get()));
  }
};

// Shows the file selected in its folder, through the file manager's D-Bus interface when one is
// there, otherwise by opening the folder.
void show_in_folder(GDBusConnection* bus, const std::string& path,
                    const Downloads::OpenUri& open_uri, GCancellable* cancellable) {
  if (bus == nullptr) {
    GCharPtr folder(g_path_get_dirname(path.c_str()));
    open_uri(file_uri(folder.get()));
    return;
  }
  const std::string uri = file_uri(path);
  const char* uris[] = {uri.c_str(), nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                         cancellable, &ShowItemsCall::finished, new ShowItemsCall{path, open_uri});
}

// WebKit reports a transfer that the server cut short as finished. With the body's length known
// (and no content coding between it and what was written), fewer bytes are a failure.
[[nodiscard]] bool cut_short(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (response == nullptr) return false;
  const guint64 expected = webkit_uri_response_get_content_length(response);
  if (expected == 0) return false;
  if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
    const char* coding = soup_message_headers_get_one(headers, "Content-Encoding");
    if (coding != nullptr && g_ascii_strcasecmp(coding, "identity") != 0) return false;
  }
  return webkit_download_get_received_data_length(download) < expected;
}

}  // namespace

std::string download_folder() {
  const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (configured != nullptr && *configured != '\0' && g_mkdir_with_parents(configured, 0755) == 0)
    return configured;
  return g_get_home_dir();
}

Downloads::Downloads(WebKitNetworkSession* session, Notifier& notifier, OpenUri open_uri)
    : session_(retain(session)),
      notifier_(notifier),
      open_uri_(std::move(open_uri)),
      cancellable_(g_cancellable_new(), g_object_unref) {
  g_signal_connect(session_.get(), "download-started", G_CALLBACK(&Downloads::on_started), this);
}

Downloads::~Downloads() {
  g_cancellable_cancel(cancellable_.get());
  g_signal_handlers_disconnect_by_data(session_.get(), this);
  for (auto& [download, record] : active_)
    g_signal_handlers_disconnect_by_data(download, this);
}

bool Downloads::in_progress() const {
  return !active_.empty();
}

void Downloads::cancel_all() {
  std::vector<GObjectPtr<WebKitDownload>> going;
  for (auto& [download, record] : active_) {
    if (record.cancelled) continue;
    record.cancelled = true;
    going.push_back(retain(download));
  }
  // Apart from the loop above: a cancelled download may end (and leave active_) at once.
  for (const auto& download : going)
    webkit_download_cancel(download.get());  // ends in "failed", then "finished"
}

void Downloads::on_started(WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
  static_cast<Downloads*>(data)->started(download);
}

void Downloads::started(WebKitDownload* download) {
  active_[download].download = retain(download);
  g_signal_connect(download, "decide-destination", G_CALLBACK(&Downloads::on_decide_destination),
                   this);
  g_signal_connect(download, "failed", G_CALLBACK(&Downloads::on_failed), this);
  g_signal_connect(download, "finished", G_CALLBACK(&Downloads::on_finished), this);
}

gboolean Downloads::on_decide_destination(WebKitDownload* download, char* suggested,
                                          gpointer data) {
  return static_cast<Downloads*>(data)->decide_destination(download, suggested);
}

bool Downloads::decide_destination(WebKitDownload* download, const char* suggested) {
  auto it = active_.find(download);
  if (it == active_.end()) return false;
  auto claimed = claim_download_file(download_folder(), suggested ? suggested : "");
  if (!claimed) {
    log::debug("download not saved: " + claimed.error().message);
    webkit_download_cancel(download);  // reported as failed
    return true;
  }
  it->second.path = *claimed;
  // The name is ours (made exclusively, empty): WebKit writes the download over that placeholder.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, claimed->c_str());
  return true;
}

void Downloads::on_failed(WebKitDownload* download, GError* error, gpointer data) {
  auto* self = static_cast<Downloads*>(data);
  if (error) log::debug(std::string("download failed: ") + error->message);
  if (auto it = self->active_.find(download); it != self->active_.end()) it->second.failed = true;
}

void Downloads::on_finished(WebKitDownload* download, gpointer data) {
  static_cast<Downloads*>(data)->ended(download);
}

void Downloads::ended(WebKitDownload* download) {
  // "failed" comes before "finished"; either way the download ends here.
  auto node = active_.extract(download);
  if (node.empty()) return;
  g_signal_handlers_disconnect_by_data(download, this);
  Record& record = node.mapped();
  if (record.cancelled) {
    // WebKit removes the file it wrote to; the name we claimed for it goes too.
    if (!record.path.empty()) g_unlink(record.path.c_str());
    return;
  }
  if (!record.failed && cut_short(download)) {
    record.failed = true;
    // As WebKit does with the file of any other failed download.
    if (!record.path.empty()) g_unlink(record.path.c_str());
  }
  DesktopNotification notice;
  if (record.failed) {
    notice.summary = "Download failed";
    notice.body = record.path.empty() ? name_from_request(download) : display_name(record.path);
    notifier_.show(notice, {});
    return;
  }
  notice.summary = "Download finished";
  notice.body = display_name(record.path);
  notice.buttons = {{kOpenAction, "Open"}, {kShowAction, "Show in Folder"}};
  NotificationCallbacks callbacks;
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

}  // namespace shell::gtk
