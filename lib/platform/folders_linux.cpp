#include "lib/platform/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace platform {

namespace {

// A variable's value when it is an absolute path; relative values are ignored, as the XDG rules
// say, so that the launcher's working folder never decides where files go.
std::filesystem::path absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v != '/')
    return {};
  return std::filesystem::path(v);
}

std::filesystem::path home_dir() {
  if (auto home = absolute_env("HOME"); !home.empty())
    return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return {};
  }
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::filesystem::path user_temp_dir() {
  if (auto tmp = absolute_env("TMPDIR"); !tmp.empty())
    return tmp;
  if (auto cache = absolute_env("XDG_CACHE_HOME"); !cache.empty())
    return cache;
  if (auto home = home_dir(); !home.empty())
    return home / ".cache";
  return {};
}

}  // namespace platform
