// Bringing the launcher installer that the manifest offers into a folder, proven against the
// manifest's SHA-256 before anyone may start it. Log lines use the target
// "zarn_core::self_update".
#pragma once

#include <filesystem>
#include <string_view>

#include "core/download.hpp"
#include "core/error.hpp"
#include "core/http.hpp"
#include "core/manifest.hpp"

namespace zarn {

// Downloads (or, for a local source, copies) the installer of `release` into `folder` (created
// with its parents when missing) as "ProjectZarn-launcher-{version}-setup.exe", and returns its
// path once its SHA-256 equals the release's (trimmed, lowercased). `downloadUrl` is resolved
// against `manifest_url`, the location the manifest was fetched from.
//
// On a digest mismatch the file is removed and the error is Checksum {expected, actual}. A
// failed HTTP download leaves its .part file for the next attempt to resume; an installer of the
// same version left in the folder is adopted and verified again.
//
// Blocks the calling thread: run it on a worker thread.
Result<std::filesystem::path> download_installer(const ProgressSink& sink,
                                                 const LauncherRelease& release,
                                                 std::string_view manifest_url,
                                                 const std::filesystem::path& folder,
                                                 const HttpClient& client);

}  // namespace zarn
