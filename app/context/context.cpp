/*
 * Describes the launcher to the desktop framework: the window, the security policy, the embedded
 * page, the page's permissions and an icon. build_app_context ties these together. It calls
 * page_permissions, which flattens granted_command_groups into dotted command names, and
 * load_default_icon, which searches the embedded page files for the brand mark. Only the icon can
 * fail, and that failure becomes a logged warning instead of an error.
 */
#include "app/context/context.hpp"

#include <span>

#include "app/setup.hpp"
#include "core/log.hpp"
#include "lib/desktop/image.hpp"

namespace zarn::app {

namespace {

// Matched against the start of each embedded path; after the prefix only the ".png" ending is
// checked.
constexpr std::string_view kIconPrefix = "/assets/brand-mark-128-";

}  // namespace

const std::map<std::string, std::vector<std::string>, std::less<>>& granted_command_groups() {
  // A function-local static, so it is built once on the first call and the same reference is
  // returned after that; std::less<> allows lookup by string_view without building a std::string.
  static const std::map<std::string, std::vector<std::string>, std::less<>> kGroups{
      {"window",
       {"close",
        "minimize",
        "start_dragging",
        "toggle_maximize",
        "activity_name",
        "available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "theme",
        "title"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"dialog", {"open"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      // A page loaded again after its web process died takes the answers its predecessor
      // missed: how an update it started ended.
      {"page", {"missed_replies", "take_reply"}},
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version", "framework_version"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"log", {"log"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
  };
  return kGroups;
}

desktop::PermissionTable page_permissions() {
  desktop::PermissionTable table;
  // The map iterates in key order, so grants come out grouped alphabetically by facility, each
  // group in its listed order; "window" and "close" give "window.close".
  for (const auto& [group, commands] : granted_command_groups()) {
    for (const std::string& command : commands) {
      table.grants.push_back({group + "." + command, {"main"}, true, {}});
    }
  }
  // A second open_url grant scoped to the studio's origin: the bare origin, the origin with a
  // slash, and every path under it.
  const std::string origin = ZARN_STUDIO_ORIGIN;
  table.grants.push_back(
      {"opener.open_url", {"main"}, true, {origin, origin + "/", origin + "/**"}});
  // Group-wide patterns for the opener: any mailto, tel, http or https address.
  table.group_url_scopes["opener"] = {"mailto:*", "tel:*", "http://*", "https://*"};
  return table;
}

tl::expected<std::vector<unsigned char>, std::string> load_default_icon(desktop::AssetTable page) {
  const desktop::EmbeddedFile* icon = nullptr;
  // The first match in the table's order wins; any later match is ignored.
  for (const desktop::EmbeddedFile& file : page) {
    // substr clamps to the path's length, so a path shorter than the prefix just fails the
    // comparison instead of throwing.
    if (file.path.substr(0, kIconPrefix.size()) == kIconPrefix && file.path.ends_with(".png")) {
      icon = &file;
      break;
    }
  }
  if (icon == nullptr) {
    return tl::unexpected(std::string("the page holds no brand-mark image"));
  }
  // A decompression error's message becomes the failure reason unchanged.
  desktop::Result<std::string> bytes = desktop::decompress(*icon);
  if (!bytes) {
    return tl::unexpected(bytes.error().message);
  }
  // Decoded once here so that a damaged image is reported now, in the launcher's own log.
  const auto* data = reinterpret_cast<const unsigned char*>(bytes->data());
  // A view of the same bytes as unsigned char, with no copy made for the check.
  if (desktop::Result<void> decoded = desktop::check_png(std::span(data, bytes->size()));
      !decoded) {
    return tl::unexpected(std::move(decoded.error().message));
  }
  // Copied into storage the caller owns, because the decompressed string ends with this function.
  return std::vector<unsigned char>(bytes->begin(), bytes->end());
}

desktop::ApplicationConfig build_app_context(desktop::AssetTable page) {
  desktop::ApplicationConfig config;
  config.identity = {std::string(kProductTitle), ZARN_LAUNCHER_VERSION, kAppIdentifier};
  config.page_scheme = std::string(kPageScheme);

  // The single window; its label "main" is the one page_permissions grants commands to.
  desktop::WindowSettings main;
  main.label = "main";
  main.url = "index.html";
  main.title = std::string(kProductTitle);
  main.width = 1120;
  main.height = 780;
  main.min_width = 900;
  main.min_height = 640;
  main.center = true;
  main.decorations = false;
  main.resizable = true;
  main.maximizable = true;
  main.minimizable = true;
  main.closable = true;
  // Opaque RGBA fill (alpha 255).
  main.background_color = {12, 18, 38, 255};
  config.windows.push_back(std::move(main));

  config.content_security_policy = std::string(kContentSecurityPolicy);
  // The same table is searched for the icon below.
  config.assets = page;
  config.permissions = page_permissions();

#ifdef ZARN_DEV_SERVER_ORIGIN
  // A development build shows the page from Vite's server, with hot reloading; its origin
  // counts as the local content for the bridge and the permissions in that build only.
  config.dev_server_origin = ZARN_DEV_SERVER_ORIGIN;
#endif

  if (auto icon = load_default_icon(page)) {
    config.icon_png = std::move(*icon);
  } else {
    log::warn("zarn_launcher_lib",
              "failed to load the default window icon from the application icon resource: {}",
              icon.error());
  }
  return config;
}

}  // namespace zarn::app
