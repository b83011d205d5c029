// Zip archives made at test time by Python's zipfile, through tests/support/zip_fixture.py, so
// that the extraction meets archives written by a real tool rather than by our own code.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/run_tool.hpp"

namespace test_support {

// Writes the archive `out` as `spec` describes it (the entry list of zip_fixture.py: names,
// texts, methods, modes and damage), going through the file `out` + ".json". A script that
// cannot run or fails is a failure of the calling test, and `out` may then be missing.
inline void write_zip(const std::filesystem::path& out, const nlohmann::json& spec) {
  std::filesystem::path spec_path = out;
  spec_path += ".json";
  std::ofstream(spec_path) << spec.dump();
  const int status =
      run_tool({"python3", std::string(ZARN_SOURCE_DIR) + "/tests/support/zip_fixture.py",
                out.string(), spec_path.string()});
  EXPECT_EQ(status, 0) << "zip_fixture.py failed for " << out;
}

// The bytes of an archive holding the given (name, text) entries, deflated, written in `folder`
// as "fixture.zip", which is removed again.
inline std::string zip_bytes(const std::filesystem::path& folder,
                             const std::vector<std::pair<std::string, std::string>>& entries) {
  nlohmann::json spec = nlohmann::json::array();
  for (const auto& [name, data] : entries)
    spec.push_back({{"name", name}, {"data", data}});
  const std::filesystem::path out = folder / "fixture.zip";
  write_zip(out, spec);
  std::ifstream in(out, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::error_code ignored;
  std::filesystem::remove(out, ignored);
  return bytes;
}

}  // namespace test_support
