#include "core/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "core/text.hpp"

namespace zarn {

Result<std::string> read_utf8_file(const std::filesystem::path& path, std::string label,
                                   std::optional<std::size_t> max_bytes) {
  auto failure = [&](OsError e) { return fail(LauncherError::io(std::move(label), path, e)); };
  auto too_large = [&] {
    return failure(OsError::invalid_data(fmt::format("file is larger than {} bytes", *max_bytes)));
  };
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failure(OsError::from_errno(errno));
  if (struct stat st {}; max_bytes && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                         static_cast<std::uint64_t>(st.st_size) > *max_bytes) {
    ::close(fd);
    return too_large();
  }
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return failure(OsError::from_errno(err));
    }
    if (n == 0) break;
    // A file that grows while it is read, or one without a size (a pipe), is bounded here.
    if (max_bytes && bytes.size() + static_cast<std::size_t>(n) > *max_bytes) {
      ::close(fd);
      return too_large();
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!text::is_valid_utf8(bytes)) {
    return failure(OsError::invalid_data("stream did not contain valid UTF-8"));
  }
  return bytes;
}

namespace {

std::error_code errno_code(int err) {
  return std::error_code(err, std::generic_category());
}

// Writes all of `bytes` and flushes them to stable storage; the first failure's error.
std::error_code write_and_sync(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return errno_code(errno);
    if (n == 0)
      return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0)
    return errno_code(errno);
  return {};
}

}  // namespace

tl::expected<void, ReplaceFileError> replace_file(const std::filesystem::path& target,
                                                  const std::filesystem::path& temp,
                                                  std::string_view bytes) {
  auto failed = [](ReplaceFileError::Step step, std::error_code ec) {
    return tl::unexpected(ReplaceFileError{step, ec});
  };
  int fd;
  do {
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return failed(ReplaceFileError::Step::write, errno_code(errno));
  // A player who made the file private keeps it private.
  if (struct stat st {}; ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    ::fchmod(fd, st.st_mode & 07777);
  }
  std::error_code ec = write_and_sync(fd, bytes);
  if (::close(fd) != 0 && !ec && errno != EINTR)
    ec = errno_code(errno);
  if (ec) {
    // A cut temporary file is of no use, and on a full disk it holds the space the player
    // needs to free.
    ::unlink(temp.c_str());
    return failed(ReplaceFileError::Step::write, ec);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0)
    return failed(ReplaceFileError::Step::replace, errno_code(errno));

  std::filesystem::path folder = target.parent_path();
  if (folder.empty())
    folder = ".";
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace zarn
