// One test of the running test binary, run again in a child process: for tests that kill a
// process in the middle of its work, or that need a process of its own with other limits.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace test_support {

// Starts this test binary again (/proc/self/exe) with only the test `test_name` ("Suite.Name")
// selected and the entries of `env` ("NAME=value") ahead of this process's environment. The
// test reads them to learn that it runs as the child; run normally, it should skip. Returns the
// child's process id, or -1 when no process could be made.
inline pid_t start_test_child(const std::string& test_name, const std::vector<std::string>& env) {
  // Everything the child needs is prepared before fork: after it, only exec may run.
  std::vector<std::string> env_strings = env;
  for (char** e = environ; *e != nullptr; ++e)
    env_strings.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_strings)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = "child", filter = "--gtest_filter=" + test_name;
  char* argv[] = {arg0.data(), filter.data(), nullptr};
  const pid_t child = ::fork();
  if (child == 0) {
    ::execve("/proc/self/exe", argv, envp.data());
    ::_exit(127);
  }
  return child;
}

// Waits for the child to end and returns its wait status (for WIFEXITED and the like).
inline int wait_for_child(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace test_support
