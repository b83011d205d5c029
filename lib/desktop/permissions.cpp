#include "lib/desktop/permissions.hpp"

#include <algorithm>

namespace desktop {

namespace {

bool grant_applies(const Grant& grant, std::string_view command, std::string_view label,
                   bool local) {
  if (grant.command != command || (grant.local_only && !local)) {
    return false;
  }
  return std::find(grant.windows.begin(), grant.windows.end(), label) != grant.windows.end();
}

bool any_match(const std::vector<std::string>& patterns, std::string_view url) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return match_url_pattern(p, url); });
}

}  // namespace

bool PermissionTable::allows(std::string_view command, std::string_view label, bool local) const {
  return std::any_of(grants.begin(), grants.end(),
                     [&](const Grant& g) { return grant_applies(g, command, label, local); });
}

bool PermissionTable::allows_url(std::string_view command, std::string_view label, bool local,
                                 std::string_view url) const {
  if (!allows(command, label, local)) {
    return false;
  }
  for (const Grant& g : grants) {
    if (grant_applies(g, command, label, local) && any_match(g.url_scope, url)) {
      return true;
    }
  }
  const std::string_view group = command.substr(0, command.find('.'));
  if (auto it = group_url_scopes.find(group); it != group_url_scopes.end()) {
    return any_match(it->second, url);
  }
  return false;
}

bool match_url_pattern(std::string_view pattern, std::string_view url) {
  // Dynamic programming over (pattern position, text position): reachable[j] says whether the
  // pattern consumed so far can match the first j characters of the URL. Linear in the product
  // of the lengths, with no backtracking blow-up on patterns full of stars.
  const std::size_t n = url.size();
  std::vector<char> reachable(n + 1, 0);
  reachable[0] = 1;
  std::size_t i = 0;
  while (i < pattern.size()) {
    std::vector<char> next(n + 1, 0);
    if (pattern[i] == '*') {
      const bool across = i + 1 < pattern.size() && pattern[i + 1] == '*';
      i += across ? 2 : 1;
      // A star extends every reachable position rightwards until (for a single star) a '/'.
      for (std::size_t j = 0; j <= n; ++j) {
        if (reachable[j] || (j > 0 && next[j - 1] && (across || url[j - 1] != '/'))) {
          next[j] = 1;
        }
      }
    } else {
      for (std::size_t j = 0; j < n; ++j) {
        if (reachable[j] && url[j] == pattern[i]) {
          next[j + 1] = 1;
        }
      }
      ++i;
    }
    reachable.swap(next);
  }
  return reachable[n] != 0;
}

}  // namespace desktop
