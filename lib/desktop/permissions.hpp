// The table that decides which framework commands a page may call.
//
// The application's own commands are not checked here; only the framework's `group.command`
// names are. A command runs when some grant names it, lists the sender's window label and, for a
// grant limited to local content, the sender shows the embedded page. Commands that carry a URL
// (`opener.open_url`) must also match a URL pattern: one of the scopes of the grants that allow
// the command for this sender, or one of the patterns valid for the command's whole group.
//
// Pure data and pure functions: safe to use from any thread once built.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

struct Grant {
  std::string command;                 // full name, e.g. "window.minimize"
  std::vector<std::string> windows;    // labels of the windows the grant applies to
  bool local_only = true;              // only for the embedded page, never for remote content
  std::vector<std::string> url_scope;  // URL allow patterns tied to this grant (may be empty)
};

struct PermissionTable {
  std::vector<Grant> grants;
  // Group name ("opener") to URL patterns valid for every command of that group.
  std::map<std::string, std::vector<std::string>, std::less<>> group_url_scopes;

  // Whether `command` may run for a page in window `label`; `local` says whether that page is
  // the embedded content.
  bool allows(std::string_view command, std::string_view label, bool local) const;

  // Whether `command` may open `url` for that page: allows() holds and the URL matches a
  // pattern of an applicable grant or of the command's group.
  bool allows_url(std::string_view command, std::string_view label, bool local,
                  std::string_view url) const;
};

// Matches a whole URL text against a pattern in which `*` stands for any run of characters
// other than '/', `**` for any run of characters, and every other character for itself.
bool match_url_pattern(std::string_view pattern, std::string_view url);

}  // namespace desktop
