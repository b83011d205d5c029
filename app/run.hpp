// The launcher's process: logging, the application built from the context, the set-up hook and
// the dispatcher, the event loop.
#pragma once

#include <filesystem>
#include <optional>

namespace zarn::app {

// "Project Zarn.log" in the per-user log folder: $XDG_DATA_HOME (else ~/.local/share), the
// application identifier, "logs". Nullopt when neither variable gives an absolute folder.
std::optional<std::filesystem::path> log_file_path();

// Sets up the log outputs, builds and runs the application, and ends the process with the event
// loop's exit code. A failure of the framework at start-up (no display, a window that cannot be
// made) prints "error while running Project Zarn launcher: {}" to standard error and ends the
// process with code 1 before any window is shown.
[[noreturn]] void run();

}  // namespace zarn::app
