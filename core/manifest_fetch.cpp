#include "core/manifest_fetch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "core/text.hpp"

namespace zarn {

namespace {

constexpr std::chrono::milliseconds kManifestTimeout{15'000};

Result<std::string> read_text_file(const std::filesystem::path& path) {
  auto failure = [&path](OsError e) { return fail(LauncherError::io("read manifest", path, e)); };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return failure(OsError::from_errno(errno));
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return failure(OsError::from_errno(err));
    }
    if (n == 0)
      break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!text::is_valid_utf8(bytes)) {
    return failure(OsError::invalid_data("stream did not contain valid UTF-8"));
  }
  return bytes;
}

}  // namespace

Result<std::string> read_source_text(const HttpClient& client, const SourceLocation& location) {
  if (const std::filesystem::path* path = location.path())
    return read_text_file(*path);
  auto response = ZARN_TRY(http_get(client, *location.url(), std::nullopt, kManifestTimeout, true));
  auto body = response.read_to_end();
  if (!body)
    return fail(LauncherError::network(std::move(body).error().text));
  return text::lossy_utf8(*body);
}

Result<Manifest> fetch_manifest(const HttpClient& client, std::string_view location) {
  auto parsed = ZARN_TRY(SourceLocation::parse(location));
  auto text = ZARN_TRY(read_source_text(client, parsed));
  return parse_manifest(text);
}

}  // namespace zarn
