#pragma once
// Hands URLs to the user's default applications, from the program and from page script.

#include <memory>
#include <string>

#include "shell/app.h"

namespace shell::opener {

// Hands the URL text to the default application for it, through the platform; no shell.
[[nodiscard]] Result<> open(const App& app, const std::string& uri);

[[nodiscard]] std::unique_ptr<Service> service();

}  // namespace shell::opener
