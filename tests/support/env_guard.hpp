// Environment variables changed for one test.
#pragma once

#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

namespace test_support {

// Sets or clears environment variables and puts back what each held before (a value, or no
// variable at all) when destroyed, so one test's environment never leaks into the next.
// The environment is process-wide: use it only from the test's own thread.
class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() {
    for (const auto& [name, old] : saved_) {
      if (old) {
        ::setenv(name.c_str(), old->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  void set(const std::string& name, const std::string& value) {
    save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    save(name);
    ::unsetenv(name.c_str());
  }

 private:
  // Only the first change of a name records it: that is the value to put back.
  void save(const std::string& name) {
    if (saved_.count(name) != 0)
      return;
    const char* value = ::getenv(name.c_str());
    saved_[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  }

  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace test_support
