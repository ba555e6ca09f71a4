#include "gtk/window/window_memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include <gdk/x11/gdkx.h>

#include "gtk/gobject_ptr.h"
#include "shell/log.h"

namespace shell::gtk {
namespace {

constexpr const char* kFileName = "window-state";
// Written this long after the last change: an interactive resize changes the size many times.
constexpr guint kSettleMilliseconds = 1000;

struct WindowMemory {
  GtkWindow* window = nullptr;  // not owned: the memory lives as long as the window
  std::string folder, path;
  guint pending = 0;  // the settle timeout
  // The size the window opened with, the size it was meant to have there, and its minimum.
  Extent opened, intended, minimum;
};

// The file's text, or nothing. It may be anything: a link, a pipe or a huge file are not read.
std::optional<std::string> read_state_file(const std::string& path) {
  struct File {
    int fd;
    ~File() {
      if (fd >= 0) close(fd);
    }
  } file{open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  const int fd = file.fd;
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size > static_cast<off_t>(kWindowGeometryFileLimit))
    return std::nullopt;
  std::string text(kWindowGeometryFileLimit + 1, '\0');
  std::size_t length = 0;
  while (length < text.size()) {
    const ssize_t got = read(fd, text.data() + length, text.size() - length);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
  }
  text.resize(length);
  return text;
}

void save(WindowMemory& memory) {
  if (memory.pending != 0) {
    g_source_remove(memory.pending);
    memory.pending = 0;
  }
  Extent current;
  // The default size follows the user's resizing but not maximising: the size to come back to.
  gtk_window_get_default_size(memory.window, &current.width, &current.height);
  if (current.width <= 0 || current.height <= 0) return;
  const Extent size = size_to_remember(current, memory.opened, memory.intended, memory.minimum);
  WindowGeometry geometry{size.width, size.height, gtk_window_is_maximized(memory.window) != 0};
  const std::string text = format_window_geometry(geometry);
  GError* raw = nullptr;
  if (g_mkdir_with_parents(memory.folder.c_str(), 0700) != 0 ||
      !g_file_set_contents_full(memory.path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &raw)) {
    GErrorPtr error(raw);
    log::debug("window state not saved in " + memory.path + ": " +
               (error ? error->message : g_strerror(errno)));
    return;
  }
  log::debug("window state saved: " + std::to_string(geometry.width) + "x" +
             std::to_string(geometry.height) + (geometry.maximized ? ", maximised" : ""));
}

gboolean on_settled(gpointer data) {
  auto& memory = *static_cast<WindowMemory*>(data);
  memory.pending = 0;
  save(memory);
  return G_SOURCE_REMOVE;
}

void on_changed(GObject*, GParamSpec*, gpointer data) {
  auto& memory = *static_cast<WindowMemory*>(data);
  if (memory.pending != 0) g_source_remove(memory.pending);
  memory.pending = g_timeout_add(kSettleMilliseconds, &on_settled, &memory);
}

gboolean on_close_request(GtkWindow*, gpointer data) {
  save(*static_cast<WindowMemory*>(data));
  return FALSE;  // the window closes
}

void on_destroy(GtkWidget*, gpointer data) {
  std::unique_ptr<WindowMemory> memory(static_cast<WindowMemory*>(data));
  // Gone without a close request (the program ended first): a change not yet written is.
  if (memory->pending != 0) save(*memory);
  g_signal_handlers_disconnect_by_data(memory->window, memory.get());
}

// The application id names a folder of its own: one plain name, never a path.
bool is_folder_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

std::optional<Extent> work_area(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GListModel* monitors = gdk_display_get_monitors(display);
  auto monitor = adopt(static_cast<GdkMonitor*>(g_list_model_get_item(monitors, 0)));
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  if (GDK_IS_X11_MONITOR(monitor.get()))
    gdk_x11_monitor_get_workarea(monitor.get(), &area);
  else
    gdk_monitor_get_geometry(monitor.get(), &area);
  if (area.width <= 0 || area.height <= 0) return std::nullopt;
  return Extent{area.width, area.height};
}

void remember_window_geometry(GtkWindow* window, const std::string& application_id, Extent wanted,
                              Extent minimum) {
  if (!is_folder_name(application_id)) return;
  auto memory = std::make_unique<WindowMemory>();
  memory->window = window;
  GCharPtr folder(g_build_filename(g_get_user_state_dir(), application_id.c_str(), nullptr));
  GCharPtr path(g_build_filename(folder.get(), kFileName, nullptr));
  memory->folder = folder.get();
  memory->path = path.get();

  gtk_window_get_default_size(window, &memory->opened.width, &memory->opened.height);
  memory->intended = wanted;
  memory->minimum = minimum;
  const std::optional<std::string> saved = read_state_file(memory->path);
  std::optional<WindowGeometry> parsed;
  if (saved) parsed = parse_window_geometry(*saved);
  if (parsed) {
    // The size the user left, within the work area less the frame's room, so that the window
    // manager need not squeeze it.
    std::optional<Extent> room = work_area(window);
    if (room) {
      room->width = std::max(room->width - kFrameAllowance.width, 1);
      room->height = std::max(room->height - kFrameAllowance.height, 1);
    }
    const WindowGeometry meant = fit_window_geometry(*parsed, minimum, std::nullopt);
    const WindowGeometry geometry = fit_window_geometry(meant, minimum, room);
    memory->intended = {meant.width, meant.height};
    memory->opened = {geometry.width, geometry.height};
    gtk_window_set_default_size(window, geometry.width, geometry.height);
    if (geometry.maximized) gtk_window_maximize(window);
    log::debug("window state restored: " + std::to_string(geometry.width) + "x" +
               std::to_string(geometry.height) + (geometry.maximized ? ", maximised" : ""));
  } else if (saved) {
    log::debug("window state in " + memory->path + " ignored: not a window state file");
  }

  WindowMemory* raw = memory.release();
  g_signal_connect(window, "notify::default-width", G_CALLBACK(&on_changed), raw);
  g_signal_connect(window, "notify::default-height", G_CALLBACK(&on_changed), raw);
  g_signal_connect(window, "notify::maximized", G_CALLBACK(&on_changed), raw);
  g_signal_connect(window, "close-request", G_CALLBACK(&on_close_request), raw);
  g_signal_connect(window, "destroy", G_CALLBACK(&on_destroy), raw);
}

}  // namespace shell::gtk
