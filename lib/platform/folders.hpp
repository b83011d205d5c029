// The user's own folders as the platform names them.
#pragma once

#include <filesystem>

namespace platform {

// The current user's temporary folder: $TMPDIR when it is set to an absolute path, else
// $XDG_CACHE_HOME when absolute, else ".cache" in the home folder ($HOME when absolute, else the
// password database's entry). It never falls back to the shared /tmp: a fixed name in a
// world-writable folder could be planted there by another user. Empty when none of these is
// known. Reads the environment at every call; any thread.
std::filesystem::path user_temp_dir();

}  // namespace platform
