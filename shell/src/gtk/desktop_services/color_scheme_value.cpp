/*
 * Turns the portal's reply or signal value into a ColorScheme by peeling off its wrappers until a
 * number appears, and decides from the scheme whether the theme is dark.
 */
#include "gtk/desktop_services/color_scheme_value.h"

#include <memory>

#include "gtk/glib_ptr.h"

namespace shell::gtk {

std::optional<ColorScheme> color_scheme_from_portal(GVariant* value) {
  // Read wraps the value once more than ReadOne does; a one-value tuple is a whole reply.
  GVariantPtr unwrapped;
  // Four rounds are just enough for a whole Read reply: tuple, outer variant, inner variant,
  // number. Deeper nesting gives nothing.
  for (int depth = 0; value != nullptr && depth < 4; ++depth) {
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
      switch (g_variant_get_uint32(value)) {
        case 0:
          return ColorScheme::no_preference;
        case 1:
          return ColorScheme::prefer_dark;
        case 2:
          return ColorScheme::prefer_light;
        default:
          return std::nullopt;
      }
    }
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT))
      unwrapped.reset(g_variant_get_variant(value));
    else if (g_variant_is_of_type(value, G_VARIANT_TYPE("(v)")))
      unwrapped.reset(g_variant_get_child_value(value, 0));
    else
      return std::nullopt;
    // The inner value holds its own reference, so it stays valid although reset has released the
    // wrapper it came from.
    value = unwrapped.get();
  }
  return std::nullopt;
}

bool prefers_dark(ColorScheme scheme, bool initially) {
  switch (scheme) {
    case ColorScheme::prefer_dark:
      return true;
    case ColorScheme::prefer_light:
      return false;
    case ColorScheme::no_preference:
      break;
  }
  return initially;
}

}  // namespace shell::gtk
