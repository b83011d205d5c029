// Installing a game build: download the archive the manifest names into the staging folder beside
// the client folder, verify its SHA-256 against the manifest as published at the end of the
// download, unpack it into the client folder, record it in version.json and remove the archive.
//
// Progress leaves only through the caller's sink; log lines use the target "zarn_core::update".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/channel.hpp"
#include "core/download.hpp"
#include "core/error.hpp"
#include "core/http.hpp"
#include "core/installed.hpp"
#include "core/manifest.hpp"
#include "core/update_lock.hpp"
#include "lib/platform/file.hpp"

namespace zarn {

// ".zarn-launcher" in the client folder's parent folder; inside the client folder itself when it
// is a root. A relative client folder gives a relative staging folder. Pure.
std::filesystem::path staging_dir(const std::filesystem::path& client_dir);

// Removes `archive`, then `archive` + ".part", then `archive` + ".tmp", then what the download
// kept beside them (validator_path). A missing file is skipped
// silently; any other failure is logged as a warning and the next file is tried. Never fails.
void discard_download(const std::filesystem::path& archive);

// Installs the build that `manifest` (fetched from `manifest_url` at the start of the update)
// describes into `client_dir`, whatever is installed now, and returns the record it wrote.
//
// Sink events of a successful run: downloading (several), verifying, extracting, finalizing,
// complete. A failure ends the stream where it happens and is returned unchanged from the step
// that failed. Once the staging folder exists it is locked for the rest of the flow
// (lock_update_folder on its update.lock): a second launcher that updates beside the same client
// folder meanwhile is refused at once with Io "lock staging dir" and touches nothing, and so is
// an update while a game that any launcher started from the client folder still runs (Launch
// "close the game before updating", see lock_client_for_play). Before the download,
// archives and partial files of other versions are removed from the staging folder ("removing
// abandoned download {}"). What stays on disk:
// - a failed download keeps the partial file, so the next run of the same version resumes;
// - a checksum mismatch removes the archive and its .part, .tmp and .validator names;
// - an extraction that fails before it writes anything (an archive that is no zip, an encrypted
//   or unsupported first entry) leaves version.json and the old build as they were;
// - version.json is removed, and the removal synced, right before the extraction writes its
//   first folder or file (Io "remove version.json" or, for the sync, Io "sync dir" (the client
//   folder) when that fails, and nothing is written; a folder that takes no sync,
//   platform::is_folder_sync_unsupported, is no failure), so that a folder holding a mix of two
//   builds is never recorded as the old one, not even after a power cut; an exception from
//   below the extraction is Archive "extraction task failed: {}";
// - version.json is written only once the extraction has brought every file and folder it
//   wrote to stable storage (extract_archive; Io "sync file" or "sync dir" otherwise, and no
//   record is written); the record's temporary file is synced before its rename and the
//   client folder after it (replace_file). So when version.json names a build after a power
//   cut, every file of that build is on the disk, whole; a rename lost to the cut leaves no
//   record, and the next start offers the installation again;
// - an extraction that fails after it began to write, or a failed record, keeps the complete
//   archive (the next run adopts it without fetching it again when the server answers 416 with
//   the same total) and the files written, with no version.json;
// - success removes the archive; the staging folder always stays.
//
// Blocks the calling thread for the whole flow: run it on a worker thread, never on the main one.
Result<InstalledBuild> install_build(const ProgressSink& sink, const Manifest& manifest,
                                     std::string_view manifest_url,
                                     const std::filesystem::path& client_dir,
                                     const HttpClient& client, Channel channel);

// The same with the staging folder's lock already taken by the caller (lock_client_for_update),
// who holds it until this returns: the update command takes it before the update is logged,
// so that another launcher's update or game refuses this update the way this launcher's own
// flags do, with no line.
Result<InstalledBuild> install_build(const ProgressSink& sink, const Manifest& manifest,
                                     std::string_view manifest_url,
                                     const std::filesystem::path& client_dir,
                                     const HttpClient& client, Channel channel,
                                     const platform::File& held_lock);

// Makes the staging folder beside `client_dir` with its parents (Io "create staging dir") and
// takes its update lock (lock_update_folder with the context "lock staging dir"): the lock that
// install_build holds for its whole flow. Its refusals are is_update_refusal's. Any thread.
Result<platform::File> lock_client_for_update(const std::filesystem::path& client_dir);

// The guard between playing and updating across launchers, which share nothing but the disk:
// the game holds a shared lock on the staging folder's update.lock for as long as it runs, an
// update holds the same lock exclusively for its whole flow, so either refuses while the other
// holds it. Makes the staging folder when it is missing (not its parents: without them there is
// no game to start) and takes the shared lock (lock_for_play): UpdateInProgress while an update
// holds it; where the folder or the lock cannot be had, a File that is not open and the reason
// (PlayLock::unlocked, for the caller to log once the game has started), and the game may start.
// The returned File must be kept until the game has ended; a launcher that ends while its game
// runs gives the guard up with it. Any thread; it does not wait.
Result<PlayLock> lock_client_for_play(const std::filesystem::path& client_dir);

}  // namespace zarn
