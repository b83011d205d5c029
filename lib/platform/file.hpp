// An open file, and the operations on paths that go with one (status, rename, removal, the sync
// of a folder): the one way the launcher reads and writes files through the operating system.
//
// Every file is opened close-on-exec, so no program the launcher starts inherits it. Reads and
// writes go on across interruptions by signals; a write gives all of its bytes or an error.
// Failures carry the operating system's error (the generic category, errno values on Linux),
// and what the error means to a person is for the caller to say.
//
// One File is used by one thread at a time; two Files of the same path are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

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
  // Permission bits of a file that `create` makes, before the process's umask takes its share.
  unsigned permissions = 0666;
};

// A file's size and kind, as the open file (or file_status) sees them.
struct FileStatus {
  std::uint64_t size = 0;
  bool regular = false;
  bool folder = false;
  unsigned permissions = 0;  // the permission bits, setuid, setgid and sticky included
};

// The error File::write_all gives when the system accepts no byte of a write and reports no
// error either; its message is "failed to write whole buffer".
bool is_short_write(const std::error_code& error);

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

  // Takes an exclusive advisory lock (flock) without waiting: true when taken, false when
  // another open file (of this process or another) holds it. The lock goes with this File: its
  // close releases it, and so does the end of the process, however it ends, so a killed
  // launcher never leaves it behind. A folder opened with `folder` can be locked too.
  tl::expected<bool, std::error_code> try_lock();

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
// error. Symbolic links in the path are followed, except by rename_file and remove_file, which act
// on a link itself when the last component is one.

// The size, kind and permission bits of what `path` leads to.
tl::expected<FileStatus, std::error_code> file_status(const std::filesystem::path& path);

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

}  // namespace platform
