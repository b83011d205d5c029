// An open file, and the operations on paths that go with one (status, rename, removal, the sync
// of a folder): the one way the launcher reads and writes files through the operating system.
//
// Every file is opened close-on-exec, so no program the launcher starts inherits it. Reads and
// writes go on across interruptions by signals; a write gives all of its bytes or an error.
// Failures carry the operating system's error (the generic category, errno values on Linux),
// and what the error means to a person is for the caller to say.
//
// One File is used by one thread at a time; two Files of the same path are independent.
//
// What stays with std::filesystem: path arithmetic (joining, parents, names) and making a chain
// of folders that the user's own configuration names (create_directories, create_directory),
// where no rule of this layer adds anything. Everything else that touches the disk goes through
// here, above all whatever opens, lists, checks, renames or removes a file in a folder that
// someone else might also write to: these functions say whether they follow links, and report
// the system's error rather than throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <tl/expected.hpp>

namespace platform {

// What one File::open asks for.
struct OpenOptions {
  enum class Access { read, write, read_write };
  Access access = Access::read;
  bool create = false;    // create the file when it is missing
  bool truncate = false;  // empty the file when it exists (needs write access)
  bool append = false;    // every write goes to the end of the file
  bool folder = false;    // the path must be a folder; opened (read access) only to sync it
  // A symbolic link as the last component of the path is not followed: the open fails with
  // ELOOP. Parts of the path before it are followed as usual.
  bool no_follow = false;
  // The path must name a regular file: a FIFO, a device, a socket or a folder is refused with
  // FileFault::not_regular before anything is read, written or truncated (a FIFO is never
  // waited on). With no_follow, a file of the user's that someone else links into a folder can
  // therefore neither be written nor run through that folder.
  bool regular_only = false;
  // Permission bits of a file that `create` makes, before the process's umask takes its share.
  unsigned permissions = 0666;
};

// A file's size and kind, as the open file (or file_status, link_status) sees them.
struct FileStatus {
  std::uint64_t size = 0;
  bool regular = false;
  bool folder = false;
  bool link = false;         // only link_status can see a link itself
  bool own = false;          // it belongs to the user the process acts for (its effective user)
  unsigned permissions = 0;  // the permission bits, setuid, setgid and sticky included
};

// The failures the file layer itself finds, beside the system's errors. Each has a fixed message.
enum class FileFault {
  // File::write_all: the system accepted no byte of a write and reported no error either;
  // "failed to write whole buffer".
  short_write = 1,
  // regular_only found something else; "not a regular file".
  not_regular,
  // make_private_folder found a folder of another user; "it belongs to another user".
  foreign_owner,
};
std::error_code make_error(FileFault fault);
bool is_fault(const std::error_code& error, FileFault fault);
bool is_short_write(const std::error_code& error);

// How File::try_lock shares a file: any number of shared holders at once, or one exclusive
// holder and no one else.
enum class LockMode { exclusive, shared };

// Whether a lock failure means that the file system takes no locks at all (NFS without its lock
// service, some network and user-space file systems: ENOLCK, EOPNOTSUPP, ENOSYS), rather than
// that this one file could not be locked.
bool is_lock_unsupported(const std::error_code& error);

class File {
 public:
  // Opens `path`; an interrupted open is tried again.
  static tl::expected<File, std::error_code> open(const std::filesystem::path& path,
                                                  const OpenOptions& options);

  // Not open: every operation fails with EBADF.
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  // Closes the file when still open. An error of that close is lost: call close() where it
  // matters (after writing).
  ~File();

  bool is_open() const { return fd_ >= 0; }

  // Reads up to `buffer.size()` bytes at the file position; 0 means the end of the file.
  tl::expected<std::size_t, std::error_code> read(std::span<char> buffer);
  // The same at `offset`, leaving the file position alone.
  tl::expected<std::size_t, std::error_code> read_at(std::span<char> buffer, std::uint64_t offset);
  // Writes all of `bytes` at the file position (at the end with `append`), going on after
  // short writes. On failure an unknown part of the bytes may have been written.
  tl::expected<void, std::error_code> write_all(std::string_view bytes);

  // Moves the file position to `offset` from the start.
  tl::expected<void, std::error_code> seek(std::uint64_t offset);
  // Cuts or extends the file to `size` bytes; the file position stays where it was.
  tl::expected<void, std::error_code> truncate(std::uint64_t size);
  tl::expected<FileStatus, std::error_code> status() const;
  // Sets the permission bits (and setuid, setgid, sticky) to `permissions`.
  tl::expected<void, std::error_code> set_permissions(unsigned permissions);

  // Waits until the file's data and metadata are on stable storage. The system reports a
  // failed write-back here (to every open file of the moment, once), so a writer syncs before
  // it trusts its bytes.
  tl::expected<void, std::error_code> sync();
  // The same for the data and what is needed to read it back (not the times).
  tl::expected<void, std::error_code> sync_data();
  // Writes the file's data to the disk and waits for it, reporting a failed write-back, but
  // commits none of its metadata (sync_file_range): durable only once the file system is synced
  // too (sync_file_system). Cheap where a sync would commit the journal for every file.
  tl::expected<void, std::error_code> write_back();
  // Waits until everything written to the file system that holds this file (or folder) is on
  // stable storage, and reports a write-back failure there since this File was opened (syncfs).
  // Only where whole_file_system_sync_reaches_disk: FUSE, for one, does not pass it on.
  tl::expected<void, std::error_code> sync_file_system();
  // Whether sync_file_system reaches the disk for this file's file system: true for ext4, XFS
  // and btrfs; false for everything else (FUSE, network file systems), where only a sync of each
  // file does.
  bool whole_file_system_sync_reaches_disk() const;

  // Takes an advisory lock (flock) without waiting: true when taken, false when another open
  // file (of this process or another) holds a lock that conflicts with it. The lock goes with
  // this File: its close releases it, and so does the end of the process, however it ends, so
  // a killed launcher never leaves it behind. A lock already held is changed to `mode`; the
  // change is not atomic, so a refused change may have given up the lock held before. On a
  // network file system lock a regular file opened for reading and writing: NFS emulates these
  // locks with byte-range locks, which a folder or a read-only file cannot take.
  tl::expected<bool, std::error_code> try_lock(LockMode mode = LockMode::exclusive);

  // The names of this folder's entries (opened with `folder`), "." and ".." left out, in no
  // particular order.
  tl::expected<std::vector<std::string>, std::error_code> entries() const;

  // Removes every entry of this folder (opened with `folder`) without following a link: a link
  // goes, what it leads to stays; a subfolder goes with its entries. An entry that vanishes
  // meanwhile is no failure; the first other failure ends the removal and is returned.
  tl::expected<void, std::error_code> remove_entries();

  // Hints with no result: the system may ignore them, and a failure changes nothing.
  // Starts writing the given range of written bytes to the disk without waiting for it.
  void start_writeback(std::uint64_t offset, std::uint64_t length);
  // Tells the system that the file is read from start to end, so it reads further ahead.
  void advise_sequential();

  // Closes the file and reports the system's error of the close: a delayed write error can
  // surface only here. The file is closed afterwards in any case, an interrupted close
  // included (the system has released it by then), which counts as success.
  tl::expected<void, std::error_code> close();

 private:
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Operations on a path rather than an open file; like File's, their failures carry the system's
// error. Symbolic links in the path are followed, except by link_status, rename_file,
// remove_file and make_private_folder, which act on a link itself when the last component is one.

// The size, kind and permission bits of what `path` leads to.
tl::expected<FileStatus, std::error_code> file_status(const std::filesystem::path& path);
// The same of the last component itself: a link is reported as a link.
tl::expected<FileStatus, std::error_code> link_status(const std::filesystem::path& path);

// The names in the folder `path` (File::entries).
tl::expected<std::vector<std::string>, std::error_code> folder_entries(
    const std::filesystem::path& path);

// A folder that only the current user may enter, as make_private_folder leaves it.
struct PrivateFolder {
  File folder;            // the folder itself, open for syncing, locking or removing entries
  bool created = false;   // it did not exist before
  bool was_open = false;  // it existed with bits for the group or others, now cleared and emptied
  // An open folder that could not be emptied was renamed to this path beside it, and the folder
  // was made afresh (was_open is then set too); empty otherwise.
  std::filesystem::path moved_aside{};
  // Why the emptying failed, when the folder was moved aside.
  std::error_code emptying_error{};
};

// Makes `path` a folder of the current user's with mode 0700 (its parent must exist) and opens
// it. One that exists is checked on the open folder itself, so nothing can be swapped in between:
// a link in its place is refused (ELOOP) and not followed, something that is no folder is
// ENOTDIR, a folder of another user is FileFault::foreign_owner, all left as they are. One of
// the user's with bits for the group or others is tightened to 0700 and then emptied
// (remove_entries): anyone could have planted names in it until then, links to the user's own
// files among them, and none of them is trusted. When the emptying fails (another user's folder
// inside it with entries of its own, an entry that cannot be removed), the folder, which is the
// user's own, is renamed within its parent to a fresh name "NAME.abandoned-XXXXXX" and a new
// folder is made under the old name: once tightened, the folder would otherwise pass as private
// on every later call and keep the planted entries for ever. What was moved aside is left
// alone. Only when that too fails is the emptying's error returned.
tl::expected<PrivateFolder, std::error_code> make_private_folder(const std::filesystem::path& path);

// Removes whatever stands at `path` without following a link there: a link goes and what it
// leads to stays, a folder goes with its entries (File::remove_entries), anything else is
// unlinked. A failure carries the error of the step that failed: the unlink's for what is no
// folder (EPERM for an immutable file, say), else that of opening, emptying or removing the
// folder.
tl::expected<void, std::error_code> remove_entry(const std::filesystem::path& path);

// Opens `path` for writing as an empty regular file: File::open with write access, create,
// truncate, no_follow and regular_only (a new file gets `permissions`), so that a link at the
// last component is never followed and a FIFO never waited on. Whatever else stands there but a
// folder (a link, a FIFO, a socket, a device) is unlinked, the link itself and never what it
// leads to, `removed` is called, and a new regular file is made in its place. Links in the folders
// of the path are followed. A folder there stays and fails the open with EISDIR; an entry that
// cannot be unlinked fails it with the unlink's error. What stands there once more right after
// the removal (put back by someone else) is not removed again: the open fails with ELOOP, ENXIO
// or FileFault::not_regular, so the call never loops and never waits.
tl::expected<File, std::error_code> create_regular_file(const std::filesystem::path& path,
                                                        const std::function<void()>& removed = {},
                                                        unsigned permissions = 0666);

// Gives the file at `from` the name `to` in one step, replacing a file already there, so that
// another process sees either the old file or the new one under `to`. Both names must be on the
// same file system. The rename lasts a crash only after sync_parent_folder(to).
tl::expected<void, std::error_code> rename_file(const std::filesystem::path& from,
                                                const std::filesystem::path& to);

// Removes the file `path` (never a folder). The removal lasts a crash only after
// sync_parent_folder(path).
tl::expected<void, std::error_code> remove_file(const std::filesystem::path& path);

// Waits until the entries of the folder that holds `path` (the working folder for a bare name)
// are on stable storage: what a rename or a removal there changed survives a power cut.
tl::expected<void, std::error_code> sync_parent_folder(const std::filesystem::path& path);

// Whether a failed sync of a folder (sync_parent_folder, File::sync of a folder) means that its
// file system takes no sync of folders at all, rather than that the entries failed to reach the
// disk: EINVAL, Linux's answer where a file system has no sync for folders. There is nothing to
// wait for, and the entries are as durable as that file system makes them; refused, every update
// on such a disk would fail. Every other error is a failure of the sync.
bool is_folder_sync_unsupported(const std::error_code& error);

}  // namespace platform
