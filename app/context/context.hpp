// The launcher's built-in description for the desktop framework: identity, the page's scheme,
// the one window `main`, the content security policy, the embedded page, the page's framework
// permissions and the default window icon. Everything but the icon is a constant of the build.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "lib/desktop/application.hpp"

namespace zarn::app {

inline constexpr std::string_view kProductTitle = "Project Zarn";

// The embedded page is served at zarn://localhost/.
inline constexpr std::string_view kPageScheme = "zarn";

// Sent with the entry document: the page runs only its own scripts and reaches nothing but its
// own origin and the command bridge.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self' ipc: http://ipc.localhost; img-src 'self' data: asset: "
    "http://asset.localhost; style-src 'self' 'unsafe-inline'; font-src 'self' data:";

// The framework commands the page may call, per facility, in the framework's naming
// ("window" -> "close", …). Only queries and the title-bar actions of the window group (close,
// minimize, start_dragging, toggle_maximize, internal_toggle_maximize): no setter of any kind.
const std::map<std::string, std::vector<std::string>, std::less<>>& granted_command_groups();

// The page's permissions: every command of granted_command_groups() for window `main` and local
// content only, open_url once more with the studio-origin scope, and the opener's patterns for
// mailto, tel, http and https.
desktop::PermissionTable page_permissions();

// The brand mark from the embedded page (its 128-pixel PNG), checked to decode as an image.
// Fails with the reason when it is missing or unreadable.
tl::expected<std::vector<unsigned char>, std::string> load_default_icon(desktop::AssetTable page);

// The whole context for the page files `page`. An icon that cannot be loaded is logged as the
// warning "failed to load the default window icon from the application icon resource: {}" and
// left out.
desktop::ApplicationConfig build_app_context(desktop::AssetTable page);

}  // namespace zarn::app
