#include "core/file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "core/text.hpp"
#include "lib/platform/file.hpp"

namespace zarn {

Result<std::string> read_utf8_file(const std::filesystem::path& path, std::string label,
                                   std::optional<std::size_t> max_bytes) {
  auto failure = [&](OsError e) { return fail(LauncherError::io(std::move(label), path, e)); };
  auto too_large = [&] {
    return failure(OsError::invalid_data(fmt::format("file is larger than {} bytes", *max_bytes)));
  };
  auto file = platform::File::open(path, {});
  if (!file) return failure(OsError::from(file.error()));
  if (auto status = file->status(); max_bytes && status && status->regular &&
                                    status->size > *max_bytes) {
    return too_large();
  }
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    auto n = file->read(buffer);
    if (!n) return failure(OsError::from(n.error()));
    if (*n == 0) break;
    // A file that grows while it is read, or one without a size (a pipe), is bounded here.
    if (max_bytes && bytes.size() + *n > *max_bytes) return too_large();
    bytes.append(buffer, *n);
  }
  if (!text::is_valid_utf8(bytes)) {
    return failure(OsError::invalid_data("stream did not contain valid UTF-8"));
  }
  return bytes;
}

namespace {

std::error_code errno_code(int err) {
  return std::error_code(err, std::generic_category());
}

// Writes all of `bytes`, flushes them to stable storage and closes the file; the first
// failure's error.
std::error_code write_sync_close(platform::File& file, std::string_view bytes) {
  std::error_code ec;
  if (auto written = file.write_all(bytes); !written) {
    // A write that took nothing is reported as the device's failure.
    ec = platform::is_short_write(written.error()) ? std::make_error_code(std::errc::io_error)
                                                    : written.error();
  } else if (auto synced = file.sync(); !synced) {
    ec = synced.error();
  }
  if (auto closed = file.close(); !closed && !ec)
    ec = closed.error();
  return ec;
}

}  // namespace

tl::expected<void, ReplaceFileError> replace_file(const std::filesystem::path& target,
                                                  const std::filesystem::path& temp,
                                                  std::string_view bytes) {
  auto failed = [](ReplaceFileError::Step step, std::error_code ec) {
    return tl::unexpected(ReplaceFileError{step, ec});
  };
  auto file = platform::File::open(temp, {.access = platform::OpenOptions::Access::write,
                                          .create = true,
                                          .truncate = true});
  if (!file)
    return failed(ReplaceFileError::Step::write, file.error());
  // A player who made the file private keeps it private.
  if (struct stat st {}; ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    (void)file->set_permissions(st.st_mode & 07777);
  }
  std::error_code ec = write_sync_close(*file, bytes);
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
  if (auto dir = platform::File::open(folder, {.folder = true}))
    (void)dir->sync();
  return {};
}

}  // namespace zarn
