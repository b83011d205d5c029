// Small file helpers shared by the readers of the core.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace zarn {

// The whole content of `path`, which must be valid UTF-8. Any failure, invalid UTF-8 included
// ("stream did not contain valid UTF-8"), is Io `label` (path). Blocking; any thread.
Result<std::string> read_utf8_file(const std::filesystem::path& path, std::string label);

}  // namespace zarn
