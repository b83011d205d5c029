// Reading and writing whole files, and a small file system that can be filled up.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace test_support {

// The whole file, read in blocks (a byte-wise copy takes seconds for the long downloads).
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

// Creates or replaces the file, and its parent folders when missing.
inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  if (p.has_parent_path())
    std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A tmpfs of a few pages, mounted for one test, so that a write can meet a full disk. Mounting
// needs root (or CAP_SYS_ADMIN); where it is not allowed, mounted() is false and the test skips.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(std::size_t bytes) {
    std::string pattern = (std::filesystem::temp_directory_path() / "zarn-tmpfs-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      return;
    root_ = pattern;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = ::mount("tmpfs", root_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_)
      ::umount2(root_.c_str(), MNT_DETACH);
    if (!root_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(root_, ignored);
    }
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  const std::filesystem::path& root() const { return root_; }

  // Takes every free block with a filler file; any write that needs a new block then fails
  // with ENOSPC.
  void fill() {
    std::FILE* f = std::fopen((root_ / "filler").c_str(), "wb");
    if (f == nullptr)
      return;
    std::setvbuf(f, nullptr, _IONBF, 0);
    const std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
    }
    std::fclose(f);
  }

 private:
  std::filesystem::path root_;
  bool mounted_ = false;
};

}  // namespace test_support
