// The seam of extract_archive: how its output is brought to stable storage. Only
// core/archive.cpp, its tests and the extraction benchmark include this header; callers use
// core/archive.hpp, whose extract_archive always flushes as described there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <system_error>

#include <tl/expected.hpp>

#include "core/error.hpp"
#include "lib/platform/file.hpp"

namespace zarn {

struct OutputSync {
  // Brings one written file's data to the disk; called on the flush threads, one file at a time
  // per thread. Empty: File::write_back where the file system is synced as a whole at the end,
  // else File::sync (the data with the metadata, execute bits included).
  std::function<tl::expected<void, std::error_code>(platform::File& file,
                                                    const std::filesystem::path& path)>
      file;
  // The sync of the destination's whole file system at the end, where that reaches the disk.
  // Empty: File::sync_file_system on the destination folder.
  std::function<tl::expected<void, std::error_code>(const std::filesystem::path& destination)>
      file_system;
  // The same for the entries of one folder. Empty: sync of the folder.
  std::function<tl::expected<void, std::error_code>(const std::filesystem::path& folder)> folder;
  // True: each file is synced on its own, as on FUSE and network file systems, whatever the
  // destination's file system is (so that tests see that way on every machine).
  bool file_by_file = false;
  // False: nothing is flushed, every file is closed as soon as it is written. Only the
  // benchmark asks for that, to measure what the flush costs.
  bool durable = true;
};

Result<std::uint64_t> extract_archive(const std::filesystem::path& archive,
                                      const std::filesystem::path& destination,
                                      const std::function<Result<void>()>& before_first_write,
                                      const OutputSync& sync);

}  // namespace zarn
