// File and the path operations on any POSIX system; the Linux-only hints are in file_linux.cpp.
#include "lib/platform/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace platform {

namespace {

std::error_code last_error() {
  return std::error_code(errno, std::generic_category());
}

class FileCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "platform file"; }
  std::string message(int code) const override {
    switch (static_cast<FileFault>(code)) {
      case FileFault::short_write:
        return "failed to write whole buffer";
      case FileFault::not_regular:
        return "not a regular file";
      case FileFault::foreign_owner:
        return "it belongs to another user";
    }
    return "file error";
  }
};

const FileCategory& file_category() {
  static const FileCategory category;
  return category;
}

int open_flags(const OpenOptions& options) {
  int flags = O_CLOEXEC;
  switch (options.access) {
    case OpenOptions::Access::read:
      flags |= O_RDONLY;
      break;
    case OpenOptions::Access::write:
      flags |= O_WRONLY;
      break;
    case OpenOptions::Access::read_write:
      flags |= O_RDWR;
      break;
  }
  if (options.create)
    flags |= O_CREAT;
  if (options.truncate)
    flags |= O_TRUNC;
  if (options.append)
    flags |= O_APPEND;
  if (options.folder)
    flags |= O_DIRECTORY;
  if (options.no_follow)
    flags |= O_NOFOLLOW;
  // The kind is checked only once the file is open: opened without O_NONBLOCK, a FIFO would wait
  // for a peer, and O_TRUNC would act before the check. Both are applied after it.
  if (options.regular_only)
    flags = (flags & ~O_TRUNC) | O_NONBLOCK;
  return flags;
}

FileStatus status_of(const struct stat& st) {
  return FileStatus{.size = static_cast<std::uint64_t>(st.st_size),
                    .regular = S_ISREG(st.st_mode),
                    .folder = S_ISDIR(st.st_mode),
                    .link = S_ISLNK(st.st_mode),
                    .own = st.st_uid == ::geteuid(),
                    .permissions = static_cast<unsigned>(st.st_mode & 07777)};
}

int open_retrying(int at, const char* path, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::openat(at, path, flags, mode);
    if (fd >= 0 || errno != EINTR)
      return fd;
  }
}

// The regular_only rule on a freshly opened descriptor: the check, then what the open left out.
tl::expected<void, std::error_code> finish_regular_open(int fd, const OpenOptions& options) {
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return tl::unexpected(last_error());
  if (!S_ISREG(st.st_mode))
    return tl::unexpected(make_error(FileFault::not_regular));
  const int status_flags = ::fcntl(fd, F_GETFL);
  if (status_flags < 0 || ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0)
    return tl::unexpected(last_error());
  // An empty file is left as it is, like a new one that O_TRUNC leaves alone: ext4 marks a file
  // truncated to zero for write-back at its close (auto_da_alloc), even one that was empty
  // already. Truncating every new file doubled the time of an extraction of 10,000 files of
  // 1 KiB without flush here (0.90 s against 0.42 s).
  if (options.truncate && st.st_size != 0 && ::ftruncate(fd, 0) != 0)
    return tl::unexpected(last_error());
  return {};
}

// Removes the entries of the folder open as `folder_fd`. Names are read first and removed
// afterwards, since a folder read while it changes may skip entries. Subfolders are opened
// relative to their parent and never through a link, so a link swapped in at any moment only
// loses the link itself.
tl::expected<std::vector<std::string>, std::error_code> names_in(int folder_fd) {
  // A descriptor of its own: closedir closes the one it reads from.
  const int listing_fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0)
    return tl::unexpected(last_error());
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    const std::error_code error = last_error();
    ::close(listing_fd);
    return tl::unexpected(error);
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..")
      names.emplace_back(name);
    errno = 0;
  }
  const int read_error = errno;
  ::closedir(listing);
  if (read_error != 0)
    return tl::unexpected(std::error_code(read_error, std::generic_category()));
  return names;
}

tl::expected<void, std::error_code> remove_entries_of(int folder_fd) {
  auto listed = names_in(folder_fd);
  if (!listed)
    return tl::unexpected(listed.error());
  for (const std::string& name : *listed) {
    if (::unlinkat(folder_fd, name.c_str(), 0) == 0 || errno == ENOENT)
      continue;
    if (errno != EISDIR)
      return tl::unexpected(last_error());
    const int sub =
        open_retrying(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (sub < 0) {
      if (errno == ENOENT)
        continue;
      return tl::unexpected(last_error());
    }
    auto emptied = remove_entries_of(sub);
    ::close(sub);
    if (!emptied)
      return emptied;
    if (::unlinkat(folder_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
      return tl::unexpected(last_error());
  }
  return {};
}

}  // namespace

std::error_code make_error(FileFault fault) {
  return std::error_code(static_cast<int>(fault), file_category());
}

bool is_fault(const std::error_code& error, FileFault fault) {
  return error == make_error(fault);
}

bool is_short_write(const std::error_code& error) {
  return is_fault(error, FileFault::short_write);
}

bool is_lock_unsupported(const std::error_code& error) {
  if (error.category() != std::generic_category())
    return false;
  const int code = error.value();
  return code == ENOLCK || code == EOPNOTSUPP || code == ENOTSUP || code == ENOSYS;
}

bool is_folder_sync_unsupported(const std::error_code& error) {
  return error.category() == std::generic_category() && error.value() == EINVAL;
}

tl::expected<File, std::error_code> File::open(const std::filesystem::path& path,
                                               const OpenOptions& options) {
  const int fd = open_retrying(AT_FDCWD, path.c_str(), open_flags(options),
                               static_cast<mode_t>(options.permissions));
  if (fd < 0)
    return tl::unexpected(last_error());
  File file(fd);
  if (options.regular_only) {
    if (auto checked = finish_regular_open(fd, options); !checked)
      return tl::unexpected(checked.error());
  }
  return file;
}

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0)
    ::close(fd_);
}

tl::expected<std::size_t, std::error_code> File::read(std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0)
      return static_cast<std::size_t>(n);
    if (errno != EINTR)
      return tl::unexpected(last_error());
  }
}

tl::expected<std::size_t, std::error_code> File::read_at(std::span<char> buffer,
                                                         std::uint64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0)
      return static_cast<std::size_t>(n);
    if (errno != EINTR)
      return tl::unexpected(last_error());
  }
}

tl::expected<void, std::error_code> File::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return tl::unexpected(last_error());
    }
    // A write that takes nothing and reports nothing would loop for ever.
    if (n == 0)
      return tl::unexpected(make_error(FileFault::short_write));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

tl::expected<void, std::error_code> File::seek(std::uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)
    return tl::unexpected(last_error());
  return {};
}

tl::expected<void, std::error_code> File::truncate(std::uint64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
    return tl::unexpected(last_error());
  return {};
}

tl::expected<FileStatus, std::error_code> File::status() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0)
    return tl::unexpected(last_error());
  return status_of(st);
}

tl::expected<void, std::error_code> File::set_permissions(unsigned permissions) {
  if (::fchmod(fd_, static_cast<mode_t>(permissions)) != 0)
    return tl::unexpected(last_error());
  return {};
}

tl::expected<void, std::error_code> File::sync() {
  if (::fsync(fd_) != 0)
    return tl::unexpected(last_error());
  return {};
}

tl::expected<void, std::error_code> File::sync_data() {
  if (::fdatasync(fd_) != 0)
    return tl::unexpected(last_error());
  return {};
}

tl::expected<bool, std::error_code> File::try_lock(LockMode mode) {
  const int operation = (mode == LockMode::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  for (;;) {
    if (::flock(fd_, operation) == 0)
      return true;
    if (errno == EWOULDBLOCK)
      return false;
    if (errno != EINTR)
      return tl::unexpected(last_error());
  }
}

tl::expected<std::vector<std::string>, std::error_code> File::entries() const {
  return names_in(fd_);
}

tl::expected<void, std::error_code> File::remove_entries() {
  return remove_entries_of(fd_);
}

tl::expected<void, std::error_code> File::close() {
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR)
    return tl::unexpected(last_error());
  return {};
}

tl::expected<FileStatus, std::error_code> file_status(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return tl::unexpected(last_error());
  return status_of(st);
}

tl::expected<std::vector<std::string>, std::error_code> folder_entries(
    const std::filesystem::path& path) {
  auto folder = File::open(path, {.folder = true});
  if (!folder)
    return tl::unexpected(folder.error());
  return folder->entries();
}

tl::expected<FileStatus, std::error_code> link_status(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return tl::unexpected(last_error());
  return status_of(st);
}

namespace {

// Opens the folder at `path` for make_private_folder, without following a link.
tl::expected<File, std::error_code> open_own_folder(const std::filesystem::path& path) {
  auto opened = File::open(path, {.folder = true, .no_follow = true});
  if (!opened) {
    // With O_DIRECTORY the system reports a link as ENOTDIR, like a file; it is told apart here.
    if (opened.error() == std::errc::not_a_directory) {
      if (auto status = link_status(path); status && status->link)
        return tl::unexpected(std::error_code(ELOOP, std::generic_category()));
    }
    return tl::unexpected(opened.error());
  }
  return opened;
}

// Renames the folder `path` to a new name beside it that nobody else can have taken: an empty
// folder made just now by mkdtemp, which a rename may replace. Another user may have planted
// any fixed name in a shared parent; a rename onto their entry would fail or, worse, succeed.
tl::expected<std::filesystem::path, std::error_code> move_folder_aside(
    const std::filesystem::path& path) {
  std::string pattern = path.string() + ".abandoned-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr)
    return tl::unexpected(last_error());
  if (::rename(path.c_str(), pattern.c_str()) != 0) {
    const std::error_code error = last_error();
    ::rmdir(pattern.c_str());
    return tl::unexpected(error);
  }
  return std::filesystem::path(pattern);
}

}  // namespace

tl::expected<PrivateFolder, std::error_code> make_private_folder(
    const std::filesystem::path& path) {
  PrivateFolder out;
  if (::mkdir(path.c_str(), 0700) == 0)
    out.created = true;
  else if (errno != EEXIST)
    return tl::unexpected(last_error());
  auto opened = open_own_folder(path);
  if (!opened)
    return tl::unexpected(opened.error());
  auto status = opened->status();
  if (!status)
    return tl::unexpected(status.error());
  if (!status->own)
    return tl::unexpected(make_error(FileFault::foreign_owner));
  // A folder made just now has at most 0700 (the umask only narrows it), so only one that
  // existed before can be open to others.
  if ((status->permissions & 077) != 0) {
    if (auto tightened = opened->set_permissions(0700); !tightened)
      return tl::unexpected(tightened.error());
    out.was_open = true;
    if (auto emptied = opened->remove_entries(); !emptied) {
      // The open folder is the one that was checked; the name may meanwhile lead elsewhere, but
      // only a folder of the user's own is renamed (anything else fails the check below).
      auto moved = move_folder_aside(path);
      if (!moved)
        return tl::unexpected(emptied.error());
      out.moved_aside = std::move(*moved);
      out.emptying_error = emptied.error();
      if (::mkdir(path.c_str(), 0700) != 0)
        return tl::unexpected(last_error());
      opened = open_own_folder(path);
      if (!opened)
        return tl::unexpected(opened.error());
      auto fresh = opened->status();
      if (!fresh)
        return tl::unexpected(fresh.error());
      if (!fresh->own || (fresh->permissions & 077) != 0)
        return tl::unexpected(make_error(FileFault::foreign_owner));
    }
  }
  out.folder = std::move(*opened);
  return out;
}

tl::expected<void, std::error_code> remove_entry(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0)
    return {};
  const std::error_code unlink_error = last_error();
  if (errno != EISDIR && errno != EPERM)
    return tl::unexpected(unlink_error);
  // A folder (EISDIR on Linux, EPERM elsewhere): emptied through a descriptor opened without
  // following a link, then removed.
  const int fd =
      open_retrying(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) {
    // No folder after all, so the unlink's EPERM was the answer (an immutable file, another
    // user's file in a folder with the sticky bit); ENOTDIR would send the player looking for
    // a folder that is not there. A link is ENOTDIR here on Linux, ELOOP elsewhere.
    if (errno == ENOTDIR || errno == ELOOP)
      return tl::unexpected(unlink_error);
    return tl::unexpected(last_error());
  }
  auto emptied = remove_entries_of(fd);
  ::close(fd);
  if (!emptied)
    return emptied;
  if (::rmdir(path.c_str()) != 0)
    return tl::unexpected(last_error());
  return {};
}

tl::expected<void, std::error_code> rename_file(const std::filesystem::path& from,
                                                const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return tl::unexpected(last_error());
  return {};
}

tl::expected<void, std::error_code> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0)
    return tl::unexpected(last_error());
  return {};
}

tl::expected<File, std::error_code> create_regular_file(const std::filesystem::path& path,
                                                        const std::function<void()>& removed,
                                                        unsigned permissions) {
  const OpenOptions options{.access = OpenOptions::Access::write,
                            .create = true,
                            .truncate = true,
                            .no_follow = true,
                            .regular_only = true,
                            .permissions = permissions};
  auto opened = File::open(path, options);
  if (opened)
    return opened;
  // The answers of an open that found something other than a regular file or a folder: ELOOP
  // for a link (dangling or not), ENXIO for a FIFO without a reader, a socket or a device
  // without its driver (ENODEV on some kernels), not_regular for a FIFO with a reader or a
  // device. ELOOP can also mean a loop in the folders of the path; the unlink then fails the
  // same way and nothing is removed. Whatever the unlink meets, it never follows a link and
  // never removes a folder, so a swap at any moment since the open costs nothing but that entry.
  const std::error_code& error = opened.error();
  const bool in_the_way =
      is_fault(error, FileFault::not_regular) ||
      (error.category() == std::generic_category() &&
       (error.value() == ELOOP || error.value() == ENXIO || error.value() == ENODEV));
  if (!in_the_way)
    return opened;
  if (::unlink(path.c_str()) != 0)
    return tl::unexpected(last_error());
  if (removed)
    removed();
  return File::open(path, options);
}

tl::expected<void, std::error_code> sync_parent_folder(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty())
    folder = ".";
  auto opened = File::open(folder, {.folder = true});
  if (!opened)
    return tl::unexpected(opened.error());
  return opened->sync();
}

}  // namespace platform
