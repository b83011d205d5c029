// The POSIX part of File; the Linux-only hints are in file_linux.cpp.
#include "lib/platform/file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace platform {

namespace {

// Wraps errno from the call that just failed. It must be called right after that call, before
// anything else can change errno.
std::error_code last_error() {
  return std::error_code(errno, std::generic_category());
}

// Error category for failures the layer finds itself. message ignores its code, so every value of
// this category reads the same.
class FileCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "platform file"; }
  std::string message(int) const override { return "failed to write whole buffer"; }
};

// The function-local static gives one instance per process, so category comparisons, which go by
// identity, match everywhere.
const FileCategory& file_category() {
  static const FileCategory category;
  return category;
}

// Turns OpenOptions into open(2) flags. O_CLOEXEC is always set so that started programs never
// inherit the descriptor. For example, write access with create and truncate gives
// O_CLOEXEC|O_WRONLY|O_CREAT|O_TRUNC.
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
  return flags;
}

// Masking with 07777 keeps the permission bits with setuid, setgid and sticky, and drops the file
// type: mode 0100644 gives 0644.
FileStatus status_of(const struct stat& st) {
  return FileStatus{static_cast<std::uint64_t>(st.st_size), S_ISREG(st.st_mode),
                    S_ISDIR(st.st_mode), static_cast<unsigned>(st.st_mode & 07777)};
}

}  // namespace

// Matches any code of the layer's own category, not one particular value.
bool is_short_write(const std::error_code& error) {
  return error.category() == file_category();
}

tl::expected<File, std::error_code> File::open(const std::filesystem::path& path,
                                               const OpenOptions& options) {
  const int flags = open_flags(options);
  // Only EINTR repeats the open. Any other failure leaves the loop with errno captured.
  for (;;) {
    // The mode counts only when O_CREAT makes a new file, and the process umask still narrows it.
    const int fd = ::open(path.c_str(), flags, static_cast<mode_t>(options.permissions));
    if (fd >= 0)
      return File(fd);
    if (errno != EINTR)
      return tl::unexpected(last_error());
  }
}

// The moved-from File is left holding -1, so its destructor closes nothing.
File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  // Without this guard, self-assignment would close the descriptor and then keep its stale number.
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
    // A short count is returned as it is; a caller that needs more bytes calls again.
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
    // pread leaves the file position alone, so read_at can be mixed with read on the same File.
    const ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0)
      return static_cast<std::size_t>(n);
    if (errno != EINTR)
      return tl::unexpected(last_error());
  }
}

// Each pass drops the accepted bytes from the front of the view. For example, 10 bytes taken as 6
// and then 4 leave it empty, and the call returns success.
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
      return tl::unexpected(std::error_code(1, file_category()));
    // n is positive and at most bytes.size() here, so the cast and remove_prefix stay in range.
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

// With LOCK_NB a conflicting lock gives EWOULDBLOCK at once instead of waiting, and that is
// reported as false.
tl::expected<bool, std::error_code> File::try_lock() {
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
      return true;
    if (errno == EWOULDBLOCK)
      return false;
    if (errno != EINTR)
      return tl::unexpected(last_error());
  }
}

tl::expected<void, std::error_code> File::close() {
  // fd_ is cleared before the close, so the destructor never closes that number again, even when
  // close reports an error.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR)
    return tl::unexpected(last_error());
  return {};
}

// stat follows a link at the last component and reports what it leads to.
tl::expected<FileStatus, std::error_code> file_status(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return tl::unexpected(last_error());
  return status_of(st);
}

tl::expected<void, std::error_code> rename_file(const std::filesystem::path& from,
                                                const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return tl::unexpected(last_error());
  return {};
}

tl::expected<void, std::error_code> remove_file(const std::filesystem::path& path) {
  // unlink fails on a folder, so this removes files and links only.
  if (::unlink(path.c_str()) != 0)
    return tl::unexpected(last_error());
  return {};
}

tl::expected<void, std::error_code> sync_parent_folder(const std::filesystem::path& path) {
  // A bare name such as "a.txt" has an empty parent, so "." makes the working folder the one
  // synced. "/tmp/x" syncs "/tmp".
  std::filesystem::path folder = path.parent_path();
  if (folder.empty())
    folder = ".";
  // Opened read-only with O_DIRECTORY, because fsync on a folder's descriptor is what flushes its
  // entries.
  auto opened = File::open(folder, {.folder = true});
  if (!opened)
    return tl::unexpected(opened.error());
  return opened->sync();
}

}  // namespace platform
