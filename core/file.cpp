#include "core/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/text.hpp"

namespace zarn {

Result<std::string> read_utf8_file(const std::filesystem::path& path, std::string label) {
  auto failure = [&](OsError e) { return fail(LauncherError::io(std::move(label), path, e)); };
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failure(OsError::from_errno(errno));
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
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!text::is_valid_utf8(bytes)) {
    return failure(OsError::invalid_data("stream did not contain valid UTF-8"));
  }
  return bytes;
}

}  // namespace zarn
