// A scratch folder for one test.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace test_support {

// A fresh, empty folder below the temporary folder, named "zarn-<label>-" and a unique suffix,
// and removed with everything in it when the object goes. A unique name per object keeps
// parallel test processes and repeated runs apart, and nothing is left behind after a test,
// whether it passed or failed. Construction throws when no folder can be made; GoogleTest
// reports that as a failure of the test whose fixture was being built.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view label)
      : ScratchDir(std::filesystem::temp_directory_path(), label) {}
  // The same below `base` instead, for a test that needs a folder on a file system of its choice.
  ScratchDir(const std::filesystem::path& base, std::string_view label) {
    std::string pattern = (base / ("zarn-" + std::string(label) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot make a scratch folder from " + pattern);
    path_ = pattern;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return path_ / relative;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
