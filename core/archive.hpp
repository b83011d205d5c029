// Unpacking a game build archive (a zip file) into the client folder.
//
// Every entry is kept inside the destination: entry names are read as relative paths with both
// '/' and '\' as separators, and a name that is absolute, carries a drive or share prefix, holds a
// NUL or climbs above its start with ".." is skipped with a warning. When one folder wraps the
// whole archive, it is removed so that the build lands directly in the destination.
//
// Extraction only creates folders and creates or overwrites files. It removes nothing but what
// stands at a file entry's path and is neither a regular file nor a folder (see extract_archive),
// creates no links (a link entry becomes a regular file holding the link's data) and applies no
// times or attributes, with one exception on POSIX systems: a file entry made on Unix keeps the
// execute bits it records (never setuid, setgid or sticky), so that the game's programs can be
// started.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace zarn {

// The entry name when it is a safe relative path, unchanged ("." and ".." stay in it);
// std::nullopt otherwise. A name is safe when it holds no NUL, does not begin with a separator
// (which also rules out \\server\share and \\?\ forms), has no drive prefix such as "D:", and
// reading its components from the left with "name" = +1, ".." = -1 and "." = 0 never takes the
// depth below zero. The same rule holds on every platform. Pure; any thread.
std::optional<std::string> safe_entry_path(std::string_view name);

// One entry as the top-folder search sees it: its safe path and whether it is a directory entry
// (its name ends with '/' or '\').
struct TopFolderCandidate {
  std::string path;
  bool is_dir = false;
};

// The single folder that wraps every listed entry, or std::nullopt. There is one only when all
// entries begin with the same first name (exact comparison, "." components skipped), no file
// lies at the top level, and at least one entry lies below that folder; an archive of nothing
// but top-level folders has none. Pure; any thread.
std::optional<std::string> find_top_folder(std::span<const TopFolderCandidate> entries);

// Unpacks the zip archive at `archive` into `destination` (created with its parents when
// missing) and returns the number of regular files written; directory entries, skipped entries
// and the top folder's own entry are not counted, and a path written twice counts twice.
//
// A file entry is written into a regular file of its own at its path: a regular file there is
// emptied and written over, and anything else there but a folder (a link, a FIFO, a socket, a
// device) is removed first, a link itself and never the file it leads to, and a new regular file
// is made in its place; a FIFO is never waited on. Links among the folders of the path are
// followed, so a folder that the player moved elsewhere and linked back keeps working.
//
// Entries are processed in index order and streamed to disk through fixed buffers (the archive is
// read in blocks of 1 MiB, files are written in pieces of 256 KiB), so memory stays bounded
// whatever the size of an entry or the archive; nothing is kept per entry beyond the reader's
// central directory. The top-folder search takes every entry with a safe name into account,
// also one that cannot be read (an encrypted entry), so where files land does not depend on how
// far the extraction gets. Errors:
// - Io "open archive" (the archive path) when the file cannot be opened;
// - Archive "{archive}: {reader message}" when it is not a readable zip archive;
// - Io "create install dir" (the destination) when the destination cannot be created;
// - Archive "read entry {index}: {reader message}" for an entry that cannot be opened for
//   reading: encrypted, a method other than stored or Deflate, a bad local header;
// - Io "create dir" (the folder) for a folder that cannot be created;
// - Io "create file" (the output path) for a file that cannot be created or truncated: a folder
//   at its path, or something else there that cannot be removed, or that stands there again
//   right after its removal;
// - Io "extract file" (the output path) for corrupt or short data, a CRC-32 mismatch, or a
//   failed write.
// - Io "sync file" (the output path) when a file's data cannot be brought to stable storage,
//   Io "sync file system" (the destination) when the sync of its file system fails, and Io
//   "sync dir" (the folder) when a folder's entries cannot (a file system that takes no sync
//   of folders, platform::is_folder_sync_unsupported, is no failure).
// The first failure ends the extraction; whatever was written before stays (also the partly
// written file), so the destination may then hold a mix of old and new files.
//
// On success, everything it wrote is on stable storage when it returns, so that a record
// written next can never reach the disk before the build it names: the data and execute bits of
// every file (written back while the extraction goes on, then one syncfs, on ext4, XFS and
// btrfs; an fsync of each elsewhere, so that it holds on file systems that ignore syncfs, FUSE
// among them, in batches of up to 128 files that stay open until then) and the entries of every
// folder it created or added to, the destination's parents that it created included. After a
// failure nothing is promised about what was written.
//
// `before_first_write`, when given, is called once, right before the first folder or file inside
// the destination is created: after the archive was opened, its directory read, and the first
// entry to be written opened for reading, its name checked. A failure up to that point (no zip
// archive, an encrypted or unsupported entry before any written one) leaves the destination
// exactly as it was and the hook uncalled; an archive that writes nothing never calls it. A
// failure of the hook ends the extraction with that error, unchanged, before anything is
// written. Creating the destination folder itself does not count as a write.
//
// Logs Warn "skipping unsafe archive entry {name}" (target zarn_core::archive) for every unsafe
// entry, Warn "removing {path}: not a regular file" for everything removed from a file entry's
// path, and nothing else. Blocking; run it on a worker thread. Takes no lock: callers make sure
// that no two extractions write into the same destination at once.
Result<std::uint64_t> extract_archive(const std::filesystem::path& archive,
                                      const std::filesystem::path& destination,
                                      const std::function<Result<void>()>& before_first_write = {});

}  // namespace zarn
