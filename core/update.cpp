#include "core/update.hpp"

#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "core/archive.hpp"
#include "core/log.hpp"
#include "core/manifest_fetch.hpp"
#include "core/source.hpp"
#include "core/text.hpp"
#include "lib/platform/file.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "zarn_core::update";

fs::path with_suffix(const fs::path& p, std::string_view suffix) {
  fs::path out = p;
  out += std::string(suffix);
  return out;
}

// The current UTC time as YYYY-MM-DDTHH:MM:SSZ.
std::string utc_now_text() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The manifest whose digest the archive must match: the one published now when it still names
// the version that was downloaded, so that a build republished under the same version is checked
// against its latest digest; otherwise the one the update started with.
std::string expected_digest(const Manifest& started, std::string_view manifest_url,
                            const HttpClient& client) {
  auto fresh = fetch_manifest(client, manifest_url);
  if (!fresh) {
    log::warn(kTarget,
              "could not refresh manifest for checksum ({}); using the copy from install start",
              fresh.error().display());
    return normalized_digest(started.sha256);
  }
  if (fresh->version != started.version) {
    log::warn(kTarget,
              "manifest version changed during download ({} -> {}); verifying against the started "
              "build",
              started.version.display(), fresh->version.display());
    return normalized_digest(started.sha256);
  }
  return normalized_digest(fresh->sha256);
}

// Removes the archives, partial files and leftovers of other versions from the staging folder:
// a player who skipped versions would otherwise keep one whole build there for each of them.
// Only the launcher's own names are touched ("ProjectZarn-*.zip", ".zip.part", ".zip.tmp",
// ".zip.validator").
void remove_abandoned_downloads(const fs::path& staging, const fs::path& archive) {
  const std::string keep = archive.filename().string();
  auto names = platform::folder_entries(staging);
  if (!names)
    return;
  for (const std::string& name : *names) {
    const bool ours = name.starts_with("ProjectZarn-") &&
                      (name.ends_with(".zip") || name.ends_with(".zip.part") ||
                       name.ends_with(".zip.tmp") || name.ends_with(".zip.validator"));
    if (!ours || name == keep || name == keep + ".part" || name == keep + ".tmp" ||
        name == keep + ".validator")
      continue;
    const fs::path path = staging / name;
    if (auto status = platform::file_status(path); !status || !status->regular)
      continue;
    log::info(kTarget, "removing abandoned download {}", text::display_path(path));
    if (auto removed = platform::remove_file(path); !removed) {
      log::warn(kTarget, "could not remove {}: {}", text::display_path(path),
                removed.error().message());
    }
  }
}

// Removes version.json right before the extraction writes over the build it describes: killed
// half-way, the folder holds a mix of two builds, and a record that still named the old one would
// offer to play it. Without a record the status tells the truth (no complete build) and the next
// run installs again. The removal is synced, so that it is on disk before the first file
// changes. It waits for that first write, not for the extraction's start: an archive refused
// before anything is written (no zip, an encrypted first entry) keeps the old build playable.
Result<void> remove_record(const fs::path& client_dir) {
  const fs::path record = client_dir / "version.json";
  if (auto removed = platform::remove_file(record); !removed) {
    // No record, or no client folder yet (or a file in its place, which the extraction reports).
    const std::error_code& error = removed.error();
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
      return {};
    return fail(LauncherError::io("remove version.json", record, error));
  }
  // Not on disk, the removal could come undone by a power cut after the first files changed,
  // and the old record would name a build that is no longer there. A folder that takes no sync
  // is no failure, as in the extraction: refused here, the first update on such a disk failed
  // after the record was gone, and only the second one went through.
  if (auto synced = platform::sync_parent_folder(record);
      !synced && !platform::is_folder_sync_unsupported(synced.error())) {
    return fail(LauncherError::io("sync dir", client_dir, synced.error()));
  }
  return {};
}

// extract_archive reports its failures as values; an exception from below it (an allocation
// that failed) must not cross the core's boundary either.
Result<std::uint64_t> run_extraction(const fs::path& archive, const fs::path& client_dir) {
  try {
    return extract_archive(archive, client_dir,
                           [&client_dir] { return remove_record(client_dir); });
  } catch (const std::exception& e) {
    return fail(LauncherError::archive(fmt::format("extraction task failed: {}", e.what())));
  }
}

}  // namespace

fs::path staging_dir(const fs::path& client_dir) {
  fs::path dir = client_dir;
  // "/games/client/" names the same folder as "/games/client".
  while (!dir.has_filename() && dir.has_relative_path())
    dir = dir.parent_path();
  if (dir == dir.root_path())
    return dir / ".zarn-launcher";
  return dir.parent_path() / ".zarn-launcher";
}

void discard_download(const fs::path& archive) {
  for (const fs::path& p : {archive, with_suffix(archive, ".part"), with_suffix(archive, ".tmp"),
                            validator_path(archive)}) {
    auto removed = platform::remove_file(p);
    if (!removed && removed.error() != std::errc::no_such_file_or_directory) {
      log::warn(kTarget, "could not remove {}: {}", text::display_path(p),
                removed.error().message());
    }
  }
}

Result<platform::File> lock_client_for_update(const fs::path& client_dir) {
  const fs::path staging = staging_dir(client_dir);
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec)
    return fail(LauncherError::io("create staging dir", staging, ec));
  return lock_update_folder(staging, "lock staging dir");
}

Result<InstalledBuild> install_build(const ProgressSink& sink, const Manifest& manifest,
                                     std::string_view manifest_url, const fs::path& client_dir,
                                     const HttpClient& client, Channel channel) {
  SourceLocation base = ZARN_TRY(SourceLocation::parse(manifest_url));
  ZARN_TRY(SourceLocation::resolve(base, manifest.download_url));
  // Held to the end: a second launcher would resume from the partial file this one writes, clear
  // it away as abandoned, or extract into the same client folder at the same time, and a game
  // started from the client folder would run from files half overwritten.
  const platform::File lock = ZARN_TRY(lock_client_for_update(client_dir));
  return install_build(sink, manifest, manifest_url, client_dir, client, channel, lock);
}

Result<InstalledBuild> install_build(const ProgressSink& sink, const Manifest& manifest,
                                     std::string_view manifest_url, const fs::path& client_dir,
                                     const HttpClient& client, Channel channel,
                                     const platform::File& /*held_lock*/) {
  SourceLocation base = ZARN_TRY(SourceLocation::parse(manifest_url));
  SourceLocation archive_source = ZARN_TRY(SourceLocation::resolve(base, manifest.download_url));
  const fs::path staging = staging_dir(client_dir);

  fs::path archive =
      staging / ("ProjectZarn-" + file_name_version(manifest.version.display()) + ".zip");
  remove_abandoned_downloads(staging, archive);
  log::info(kTarget, "downloading {} -> {}", archive_source.text(), text::display_path(archive));
  std::string actual = ZARN_TRY(download_file(sink, client, archive_source, archive));

  sink(UpdateProgress{UpdateProgress::Verifying{}});
  std::string expected = expected_digest(manifest, manifest_url, client);
  if (actual != expected) {
    discard_download(archive);
    return fail(LauncherError::checksum(expected, actual));
  }

  sink(UpdateProgress{UpdateProgress::Extracting{}});
  std::uint64_t files = ZARN_TRY(run_extraction(archive, client_dir));
  log::info(kTarget, "extracted {} files into {}", files, text::display_path(client_dir));

  sink(UpdateProgress{UpdateProgress::Finalizing{}});
  InstalledBuild build{manifest.version.clone(), channel, expected, utc_now_text()};
  ZARN_TRY(build.save(client_dir));

  // Unlike discard_download, an archive that is already gone is worth a warning here.
  if (auto removed = platform::remove_file(archive); !removed) {
    log::warn(kTarget, "could not remove {}: {}", text::display_path(archive),
              removed.error().message());
  }
  // What the download kept to resume it describes an archive that is no more.
  (void)platform::remove_file(validator_path(archive));

  sink(UpdateProgress{UpdateProgress::Complete{build.version.clone()}});
  return build;
}

Result<PlayLock> lock_client_for_play(const fs::path& client_dir) {
  const fs::path staging = staging_dir(client_dir);
  std::error_code ignored;  // lock_for_play reports a folder that is not there
  fs::create_directory(staging, ignored);
  return lock_for_play(staging);
}

}  // namespace zarn
