/*
 * Tests the glob-style URL matcher and the permission table that decides whether a command may
 * run. In patterns '*' matches any run of characters except '/', '**' also crosses '/', and
 * everything else must match literally, case included, over the whole URL. The table admits a
 * command when a grant names it exactly, lists the sender's window and, if marked local-only, the
 * content is local; opener.open_url then also needs the URL to fit a scope of a grant or of the
 * "opener" group.
 */
#include "lib/desktop/permissions.hpp"

#include <gtest/gtest.h>

namespace desktop {
namespace {

TEST(UrlPattern, MatchesStarsWithinAndAcrossSegments) {
  struct Case {
    const char* pattern;
    const char* url;
    bool match;
  };
  const Case cases[] = {
      {"https://studio.example", "https://studio.example", true},
      {"https://studio.example", "https://studio.example/", false},
      {"https://studio.example/", "https://studio.example/", true},
      {"https://studio.example/**", "https://studio.example/", true},
      {"https://studio.example/**", "https://studio.example/news/2024/notes?x=1", true},
      {"https://studio.example/**", "https://studio.example.evil.test/", false},
      {"https://studio.example/**", "https://studio.exampl/", false},
      {"https://*", "https://anything.test", true},
      {"https://*", "https://anything.test/path", false},  // '*' stops at '/'
      {"https://*", "https://", true},
      {"http://*", "https://x.test", false},
      {"mailto:*", "mailto:someone@example.test", true},
      {"mailto:*", "MAILTO:someone@example.test", false},  // literal, case-sensitive
      {"tel:*", "tel:+123", true},
      {"*/*", "a/b", true},
      {"*/*", "a/b/c", false},
      {"**", "", true},
      {"a**b", "a/x/y/b", true},
      {"a*b", "a/b", false},
      {"", "", true},
      {"", "x", false},
      {"***", "a/b", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match_url_pattern(c.pattern, c.url), c.match) << c.pattern << " vs " << c.url;
  }
}

TEST(UrlPattern, ManyStarsStayFast) {
  // A backtracking matcher takes exponential time on this; the table-driven one is instant.
  const std::string pattern = std::string(40, '*') + "*b";
  EXPECT_FALSE(match_url_pattern(pattern, std::string(200, 'a')));
}

// Each of the four commands gets an unscoped grant for window "main" limited to local content;
// opener.open_url gets a second grant carrying studio URL scopes, and the "opener" group adds
// scheme-wide ones.
PermissionTable launcher_like_table() {
  PermissionTable t;
  for (const char* c : {"window.minimize", "window.close", "event.listen", "opener.open_url"}) {
    t.grants.push_back({c, {"main"}, true, {}});
  }
  t.grants.push_back(
      {"opener.open_url",
       {"main"},
       true,
       {"https://studio.example", "https://studio.example/", "https://studio.example/**"}});
  t.group_url_scopes["opener"] = {"mailto:*", "tel:*", "http://*", "https://*"};
  return t;
}

TEST(PermissionTable, ChecksCommandWindowAndLocalContent) {
  const PermissionTable t = launcher_like_table();
  struct Case {
    const char* command;
    const char* window;
    bool local;
    bool allowed;
  };
  const Case cases[] = {
      {"window.minimize", "main", true, true},
      {"window.minimize", "other", true, false},  // another window
      {"window.minimize", "main", false, false},  // remote content
      {"window.set_title", "main", true, false},  // not in the table
      {"window.Minimize", "main", true, false},   // names are exact
      {"window", "main", true, false},
      {"", "main", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t.allows(c.command, c.window, c.local), c.allowed) << c.command << " " << c.window;
  }

  // A grant whose third field is false also admits remote content.
  PermissionTable remote_ok;
  remote_ok.grants.push_back({"window.close", {"main"}, false, {}});
  EXPECT_TRUE(remote_ok.allows("window.close", "main", false));
}

TEST(PermissionTable, OpenUrlUsesGrantScopesAndGroupScopes) {
  const PermissionTable t = launcher_like_table();
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://studio.example", true},
      {"https://studio.example/", true},
      {"https://studio.example/patch-notes/0.2.4", true},
      {"https://elsewhere.test", true},        // group-wide https://*
      {"https://elsewhere.test/page", false},  // '*' does not cross '/'
      {"mailto:team@studio.example", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t.allows_url("opener.open_url", "main", true, c.url), c.allowed) << c.url;
  }
  // No grant for the sender: no scope helps.
  EXPECT_FALSE(t.allows_url("opener.open_url", "main", false, "https://studio.example"));
  EXPECT_FALSE(t.allows_url("opener.open_url", "other", true, "https://studio.example"));

  PermissionTable only_grant = launcher_like_table();
  only_grant.group_url_scopes.clear();
  EXPECT_TRUE(only_grant.allows_url("opener.open_url", "main", true, "https://studio.example/a"));
  EXPECT_FALSE(only_grant.allows_url("opener.open_url", "main", true, "https://elsewhere.test"));
}

}  // namespace
}  // namespace desktop
