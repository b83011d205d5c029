// Whole files for the readers and writers of the core: a file read at once into memory, and a
// file replaced at once by new content (replace_file). The open file itself is
// lib/platform/file.hpp.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

#include "core/error.hpp"

namespace zarn {

// The whole content of `path` as bytes, or the system's error. With `max_bytes`, a longer file
// gives std::nullopt as soon as that is known, from its size before reading or while reading (a
// file that grows, a pipe), so memory stays bounded whatever the file holds; without it the
// result is always a text. Blocking; any thread.
tl::expected<std::optional<std::string>, std::error_code> read_file_bytes(
    const std::filesystem::path& path, std::optional<std::size_t> max_bytes = std::nullopt);

// The whole content of `path`, which must be valid UTF-8. Any failure, invalid UTF-8 included
// ("stream did not contain valid UTF-8"), is Io `label` (path). With `max_bytes`, a longer file
// fails with "file is larger than {max_bytes} bytes" as soon as that is known, before or while
// reading, so memory stays bounded whatever the file holds. Blocking; any thread.
Result<std::string> read_utf8_file(const std::filesystem::path& path, std::string label,
                                   std::optional<std::size_t> max_bytes = std::nullopt);

// Why replace_file failed: while writing and flushing the temporary file, or while renaming it
// over the target; with the system's error.
struct ReplaceFileError {
  enum class Step { write, replace };
  Step step;
  std::error_code error;
};

// Replaces `target` with a file holding exactly `bytes`, so that a crash, a power cut or a full
// disk at any moment leaves either the old file or the new one, never a cut one. The bytes go to
// `temp` (it must be in the target's folder), a regular file made there or emptied, never
// written through a link or waited on as a FIFO: whatever else stands under that name but a
// folder is removed first (platform::create_regular_file). It is flushed to stable storage and
// then renamed over `target`; the folder is synced afterwards so that the rename lasts too (a
// failure of that last sync is not reported: both files are whole by then). A new file takes the
// permissions of the one it replaces. On failure the target is untouched; a temporary file that
// could not be written whole is removed, one that could not be renamed stays (it holds the whole
// new content). Blocking; any thread.
tl::expected<void, ReplaceFileError> replace_file(const std::filesystem::path& target,
                                                  const std::filesystem::path& temp,
                                                  std::string_view bytes);

}  // namespace zarn
