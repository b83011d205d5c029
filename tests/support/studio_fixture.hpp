// Shared pieces of the network tests: a scratch folder and a loopback studio server serving it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tests/support/env_guard.hpp"
#include "tests/support/scratch_dir.hpp"
#include "tools/studio/studio.hpp"

namespace test_support {

// A limit for read_to_end far above any body the network tests serve.
inline constexpr std::size_t kAnyBody = 64 * 1024 * 1024;

// A fresh folder for each test, served by a studio server on 127.0.0.1.
class StudioFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "www");
    server_ = std::make_unique<zarn::studio::Server>(dir_ / "www");
    ASSERT_TRUE(server_->start());
  }
  void TearDown() override { server_.reset(); }

  // Writes a file below the served folder; `path` starts with "/".
  void serve(const std::string& path, const std::string& content) {
    auto file = dir_ / "www" / std::filesystem::path(path).relative_path();
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }

  static std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
      s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return s;
  }

  ScratchDir scratch_{"net"};
  std::filesystem::path dir_ = scratch_.path();
  std::unique_ptr<zarn::studio::Server> server_;
};

}  // namespace test_support
