// Opening a URI or a local path with the system's default handler (GIO's default application
// for its type: a file browser for a folder, the browser for an https URL).
//
// Synchronous: returns once the handler was started or found missing; it does not wait for the
// handler. Any thread; needs no display of its own (the handler may).
#pragma once

#include <filesystem>
#include <string>

#include "lib/desktop/error.hpp"

namespace desktop {

// Fails with GIO's message, e.g. "No application is registered as handling this file".
Result<void> open_uri(const std::string& uri);

// Opens a local file or folder by its absolute path (a relative one is taken from the current
// folder).
Result<void> open_path(const std::filesystem::path& path);

}  // namespace desktop
