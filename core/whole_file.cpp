#include "core/whole_file.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "core/text.hpp"
#include "lib/platform/file.hpp"

namespace zarn {

tl::expected<std::optional<std::string>, std::error_code> read_file_bytes(
    const std::filesystem::path& path, std::optional<std::size_t> max_bytes) {
  auto file = platform::File::open(path, {});
  if (!file)
    return tl::unexpected(file.error());
  if (auto status = file->status();
      max_bytes && status && status->regular && status->size > *max_bytes) {
    return std::nullopt;
  }
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    auto n = file->read(buffer);
    if (!n)
      return tl::unexpected(n.error());
    if (*n == 0)
      break;
    // A file that grows while it is read, or one without a size (a pipe), is bounded here.
    if (max_bytes && bytes.size() + *n > *max_bytes)
      return std::nullopt;
    bytes.append(buffer, *n);
  }
  return bytes;
}

Result<std::string> read_utf8_file(const std::filesystem::path& path, std::string label,
                                   std::optional<std::size_t> max_bytes) {
  auto failure = [&](OsError e) { return fail(LauncherError::io(std::move(label), path, e)); };
  auto bytes = read_file_bytes(path, max_bytes);
  if (!bytes)
    return failure(OsError::from(bytes.error()));
  if (!*bytes)
    return failure(OsError::invalid_data(fmt::format("file is larger than {} bytes", *max_bytes)));
  if (!text::is_valid_utf8(**bytes)) {
    return failure(OsError::invalid_data("stream did not contain valid UTF-8"));
  }
  return std::move(**bytes);
}

namespace {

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
  // The temporary name is this function's own: a FIFO planted there held every save for ever,
  // and a link had the bytes written into the file it leads to (and then renamed to the
  // target's name, still leading there). Whatever is not a regular file goes.
  auto file = platform::create_regular_file(temp);
  if (!file)
    return failed(ReplaceFileError::Step::write, file.error());
  // A player who made the file private keeps it private.
  if (auto old = platform::file_status(target); old && old->regular)
    (void)file->set_permissions(old->permissions);
  std::error_code ec = write_sync_close(*file, bytes);
  if (ec) {
    // A cut temporary file is of no use, and on a full disk it holds the space the player
    // needs to free.
    (void)platform::remove_file(temp);
    return failed(ReplaceFileError::Step::write, ec);
  }
  if (auto renamed = platform::rename_file(temp, target); !renamed)
    return failed(ReplaceFileError::Step::replace, renamed.error());
  (void)platform::sync_parent_folder(target);
  return {};
}

}  // namespace zarn
