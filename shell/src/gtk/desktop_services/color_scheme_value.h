#pragma once
// The desktop's light or dark preference as the Settings portal gives it
// (org.freedesktop.appearance color-scheme). GLib only, no GTK.

#include <optional>

#include <glib.h>

namespace shell::gtk {

enum class ColorScheme { no_preference, prefer_dark, prefer_light };

// The value of a ReadOne reply, a Read reply (a variant in a variant) or a SettingChanged signal;
// nothing for a value outside the portal's documented ones.
[[nodiscard]] std::optional<ColorScheme> color_scheme_from_portal(GVariant* value);

// Whether the window asks for the theme's dark variant: as the desktop prefers, and with no
// preference as it was before the desktop was asked.
[[nodiscard]] bool prefers_dark(ColorScheme scheme, bool initially);

}  // namespace shell::gtk
