#include "core/self_update.hpp"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/source.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "lib/platform/folders.hpp"
#include "lib/platform/process.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "zarn_core::self_update";

// The installer folder may lie in a temporary folder that other users share (TMPDIR=/tmp): one of
// them could have made it first, or put a link to a folder of theirs in its place, and swapped
// the verified installer for another program before it starts. So the folder is made for the
// current user alone, and one that is a link or belongs to someone else is refused. One of ours
// with looser bits (as an older launcher made it under the usual umask) is tightened and
// emptied: anyone could have planted a link in it under the installer's name, or its .part's,
// to a file of the player's, which the download would then overwrite and the launcher run. One
// that cannot be emptied is moved aside instead: tightened but still holding what was planted,
// it would pass as private on every later run, and those entries would fail every self-update
// (and with it Install and Play, which a required launcher update blocks).
Result<void> prepare_installer_dir(const fs::path& folder) {
  std::error_code ec;
  if (folder.has_parent_path())
    fs::create_directories(folder.parent_path(), ec);
  if (ec)
    return fail(LauncherError::io("create installer dir", folder, ec));
  auto made = platform::make_private_folder(folder);
  if (!made) {
    const std::error_code& error = made.error();
    if (error.value() == ELOOP && error.category() == std::generic_category()) {
      return fail(LauncherError::self_update(
          fmt::format("refusing installer folder {}: it is a link", text::display_path(folder))));
    }
    if (platform::is_fault(error, platform::FileFault::foreign_owner)) {
      return fail(LauncherError::self_update(fmt::format(
          "refusing installer folder {}: it belongs to another user", text::display_path(folder))));
    }
    return fail(LauncherError::io("create installer dir", folder, error));
  }
  if (!made->moved_aside.empty()) {
    log::warn(kTarget,
              "installer folder {} was open to other users and could not be emptied ({}); moved it "
              "aside to {} and starting afresh",
              text::display_path(folder), made->emptying_error.message(),
              text::display_path(made->moved_aside));
  } else if (made->was_open) {
    log::warn(kTarget, "installer folder {} was open to other users; starting it afresh",
              text::display_path(folder));
  }
  return {};
}

}  // namespace

Result<platform::File> lock_installer_dir(const fs::path& folder) {
  ZARN_TRY(prepare_installer_dir(folder));
  return lock_update_folder(folder, "lock installer dir");
}

Result<DownloadedInstaller> download_installer(const ProgressSink& sink,
                                               const LauncherRelease& release,
                                               std::string_view manifest_url,
                                               const fs::path& folder, const HttpClient& client) {
  SourceLocation base = ZARN_TRY(SourceLocation::parse(manifest_url));
  ZARN_TRY(SourceLocation::resolve(base, release.download_url));
  // Held while the file is written and checked, and handed to the caller until the installer
  // has started: a second launcher would resume from the partial file that this one writes, or
  // take the finished installer as a partial file of its own.
  platform::File lock = ZARN_TRY(lock_installer_dir(folder));
  return download_installer(sink, release, manifest_url, folder, client, std::move(lock));
}

Result<DownloadedInstaller> download_installer(const ProgressSink& sink,
                                               const LauncherRelease& release,
                                               std::string_view manifest_url,
                                               const fs::path& folder, const HttpClient& client,
                                               platform::File lock) {
  SourceLocation base = ZARN_TRY(SourceLocation::parse(manifest_url));
  SourceLocation source = ZARN_TRY(SourceLocation::resolve(base, release.download_url));

  fs::path target = folder / ("ProjectZarn-launcher-" +
                              file_name_version(release.version.display()) + "-setup.exe");
  log::info(kTarget, "downloading launcher {} from {} -> {}", release.version.display(),
            source.text(), text::display_path(target));
  std::string actual = ZARN_TRY(download_file(sink, client, source, target));

  sink(UpdateProgress{UpdateProgress::Verifying{}});
  std::string expected = normalized_digest(release.sha256);
  if (actual != expected) {
    (void)platform::remove_file(target);  // a file we cannot remove is refused all the same
    (void)platform::remove_file(validator_path(target));
    return fail(LauncherError::checksum(expected, actual));
  }
  // The digest was taken from the bytes as they were written. Before a program that they
  // vouch for is started, they must be on the disk too: a write-back that failed unseen would
  // leave other bytes there. A download has synced its file already; a local copy has not.
  auto installer = platform::File::open(target, {.no_follow = true, .regular_only = true});
  if (!installer)
    return fail(LauncherError::io("sync installer", target, installer.error()));
  if (auto synced = installer->sync_data(); !synced)
    return fail(LauncherError::io("sync installer", target, synced.error()));
  return DownloadedInstaller{std::move(target), std::move(lock)};
}

namespace {

// The text after the last '.' of the file name; none for a name without '.', for one whose only
// '.' is its first character, and for "..".
std::string_view extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..")
    return {};
  return name.substr(dot + 1);
}

bool is_exe_extension(std::string_view ext) {
  return ext.size() == 3 && text::ascii_lowercase(ext) == "exe";
}

const std::vector<std::string>& installer_args() {
  static const std::vector<std::string> args = {"/P", "/R", "/UPDATE"};
  return args;
}

}  // namespace

InstallerStarter system_installer_starter() {
  return [](const InstallerStart& s) -> tl::expected<std::int64_t, OsError> {
    auto started = platform::start_process(platform::StartOptions{
        .program = s.program,
        .arguments = s.args,
        .working_dir = {},
        .streams = platform::StandardStreams::Inherit,
        .own_session = false,
    });
    if (!started)
      return tl::unexpected(OsError::from(started.error()));
    // Dropping the Process leaves the installer running; the launcher exits soon after.
    return static_cast<std::int64_t>(started->id());
  };
}

fs::path installer_dir() {
  return platform::user_temp_dir() / "zarn-launcher-updates";
}

Result<void> start_installer(const fs::path& installer, const InstallerStarter& start) {
  // Opened without following a link and only as a regular file: the file that is checked here
  // and made executable is the one the download wrote in the folder.
  auto file = platform::File::open(installer, {.no_follow = true, .regular_only = true});
  if (!file) {
    // Whatever the metadata said, the player is told the one thing that matters.
    return fail(
        LauncherError::io("open installer", installer,
                          OsError{ENOENT, std::generic_category().name(), "file not found"}));
  }
  const std::string name = installer.filename().string();
  if (!is_exe_extension(extension_of(name))) {
    return fail(LauncherError::self_update(
        fmt::format("expected the NSIS setup.exe, got {}", text::display_path(installer))));
  }
#ifndef _WIN32
  // Downloaded files carry no execute bit; the digest was verified, so this file may run.
  auto status = file->status();
  if (!status)
    return fail(LauncherError::io("start installer", installer, status.error()));
  if (auto made = file->set_permissions(status->permissions | 0100); !made)
    return fail(LauncherError::io("start installer", installer, made.error()));
#endif
  (void)file->close();

  auto started = start(InstallerStart{installer, installer_args(), 0});
  if (started) {
    log::info(kTarget, "started installer {} (pid {})", text::display_path(installer), *started);
    return {};
  }
  if (started.error().code != kErrorElevationRequired)
    return fail(LauncherError::io("start installer", installer, std::move(started).error()));

  // The installer asks for administrator rights, which only the shell's consent prompt can
  // grant: the interpreter's start command hands it to the shell. Whether the user then agrees
  // is not observed; the interpreter's own start is the last thing this launcher sees.
  std::vector<std::string> args = {"/C", "start", "", text::display_path(installer)};
  args.insert(args.end(), installer_args().begin(), installer_args().end());
  auto elevated = start(InstallerStart{"cmd", std::move(args), kCreateNoWindow});
  if (!elevated) {
    return fail(
        LauncherError::io("start installer (elevated)", installer, std::move(elevated).error()));
  }
  log::info(kTarget, "started installer {} via ShellExecute", text::display_path(installer));
  return {};
}

}  // namespace zarn
