#pragma once
// The real platform: GTK 4 windows holding WebKitGTK 6.0 web views.

#include <memory>

#include "shell/platform.h"

namespace shell::gtk {

// Creating it starts nothing: GTK starts in Platform::start, after the services.
[[nodiscard]] std::unique_ptr<Platform> make_platform();

}  // namespace shell::gtk
