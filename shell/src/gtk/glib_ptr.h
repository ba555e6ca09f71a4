#pragma once
// Owning handles for plain GLib values, usable where no GTK or WebKit header is.

#include <memory>

#include <glib.h>

namespace shell::gtk {

struct GVariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

}  // namespace shell::gtk
