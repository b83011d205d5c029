// Running a tool of the system (python3, zip) from a test, without a shell in between.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "lib/platform/process.hpp"

namespace test_support {

// Runs `command` (the tool's name, found through PATH as a shell would find it, then its
// arguments, each passed as it is) in `working_dir` (empty: this process's), with this process's
// standard streams so that the tool's complaints show in the test's output, and waits for it.
// Gives the tool's exit status, -N when signal N ended it, or -1 when it could not be started.
inline int run_tool(std::vector<std::string> command, std::filesystem::path working_dir = {}) {
  auto tool = platform::start_process({.program = "/usr/bin/env",
                                       .arguments = std::move(command),
                                       .working_dir = std::move(working_dir),
                                       .streams = platform::StandardStreams::Inherit,
                                       .own_session = false});
  if (!tool)
    return -1;
  return tool->wait().value_or(-1);
}

}  // namespace test_support
