// The application context: window, policy, page files, permissions and icon.
#include <map>
#include <set>
#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/context/context.hpp"
#include "core/log.hpp"
#include "lib/desktop/assets.hpp"
#include "page_assets.hpp"

namespace zarn::app {
namespace {

// Pins the context built from the embedded page: identity, the single main window and the policy
// text.
TEST(Context, WindowAndIdentity) {
  const desktop::ApplicationConfig c = build_app_context(zarn_assets::page_assets());
  EXPECT_EQ(c.identity.name, "Project Zarn");
  EXPECT_EQ(c.identity.version, "0.2.4");
  EXPECT_EQ(c.identity.identifier, "duv.udizadazerari.videviradize");
  EXPECT_EQ(c.page_scheme, "zarn");
  ASSERT_EQ(c.windows.size(), 1u);
  const desktop::WindowSettings& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Project Zarn");
  EXPECT_EQ(std::make_tuple(w.width, w.height, w.min_width, w.min_height),
            std::make_tuple(1120, 780, 900, 640));
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_EQ(std::tie(w.background_color.red, w.background_color.green, w.background_color.blue,
                     w.background_color.alpha),
            std::make_tuple(12, 18, 38, 255));
  // The length check shows a changed policy even if the constant changed along with it.
  EXPECT_EQ(c.content_security_policy.size(), 153u);
  EXPECT_EQ(c.content_security_policy, kContentSecurityPolicy);
}

TEST(Context, ThePageIsEmbeddedWholeAndItsEntryDocumentCarriesThePolicy) {
  const desktop::AssetTable page = zarn_assets::page_assets();
  // 60 is the sum of the expected kinds below: 42 + 12 + 1 × 6.
  EXPECT_EQ(page.size(), 60u);
  std::map<std::string, int> kinds;
  for (const desktop::EmbeddedFile& f : page) {
    const std::string_view p = f.path;
    // Each path is sorted by prefix; a path matching none is counted under its own name and so
    // breaks the map comparison below.
    if (p.starts_with("/assets/inter-"))
      ++kinds["inter"];
    else if (p.starts_with("/assets/cinzel-"))
      ++kinds["cinzel"];
    else if (p.starts_with("/assets/brand-mark-128-") && p.ends_with(".png"))
      ++kinds["brand"];
    else if (p.starts_with("/assets/index-") && p.ends_with(".js"))
      ++kinds["main module"];
    else if (p.starts_with("/assets/index-") && p.ends_with(".css"))
      ++kinds["styles"];
    else if (p.starts_with("/assets/api.mock-"))
      ++kinds["mock"];
    else if (p.starts_with("/assets/api.desktop-"))
      ++kinds["adapter"];
    else if (p == "/index.html")
      ++kinds["entry"];
    else
      ++kinds[std::string(p)];
    // Every embedded entry must also decompress.
    EXPECT_TRUE(desktop::decompress(f)) << p;
  }
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"adapter", 1},
                                               {"brand", 1},
                                               {"cinzel", 12},
                                               {"entry", 1},
                                               {"inter", 42},
                                               {"main module", 1},
                                               {"mock", 1},
                                               {"styles", 1}}));
  // The root path must resolve to the entry document, which must be served as HTML.
  const desktop::EmbeddedFile* entry = desktop::find_asset(page, "/");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->path, "/index.html");
  EXPECT_TRUE(desktop::is_html(entry->mime_type)) << "the policy goes out with HTML documents";
}

// Counts the granted command groups and checks the permission table built from them against
// commands that must and must not pass.
TEST(Permissions, ThirteenGroupsOfOneHundredAndTwoCommandsAndNoSetter) {
  const std::map<std::string, std::size_t> expected{
      {"window", 32}, {"event", 4},   {"dialog", 1}, {"opener", 2}, {"app", 8},
      {"image", 5},   {"log", 1},     {"menu", 22},  {"path", 8},   {"resources", 1},
      {"tray", 12},   {"webview", 4}, {"page", 2}};
  std::map<std::string, std::size_t> counted;
  std::size_t total = 0;
  for (const auto& [group, commands] : granted_command_groups()) {
    // The set drops repeats within a group while total counts every entry, so total matching the
    // expected sum (32 + 4 + … + 2 = 102) means no group repeats a command.
    counted[group] = std::set<std::string>(commands.begin(), commands.end()).size();
    total += commands.size();
  }
  EXPECT_EQ(counted, expected);
  EXPECT_EQ(total, 102u);
  // The window group must grant nothing whose name starts with set_, nor show, hide or center.
  for (const std::string& c : granted_command_groups().at("window")) {
    EXPECT_FALSE(c.starts_with("set_") || c == "show" || c == "hide" || c == "center") << c;
  }

  const desktop::PermissionTable t = page_permissions();
  // One grant per granted command plus a second open_url grant: 102 + 1.
  EXPECT_EQ(t.grants.size(), 103u) << "open_url twice: without and with the studio scope";
  struct Case {
    const char* command;
    const char* window;
    bool local;
    bool allowed;
  };
  // Only granted commands, only from the main window and only for local content: the last two rows
  // refuse an otherwise granted minimize.
  const Case cases[] = {
      {"window.minimize", "main", true, true},
      {"window.close", "main", true, true},
      {"window.internal_toggle_maximize", "main", true, true},
      {"dialog.open", "main", true, true},
      {"event.listen", "main", true, true},
      {"window.set_title", "main", true, false},
      {"window.show", "main", true, false},
      {"window.set_size", "main", true, false},
      {"dialog.save", "main", true, false},
      {"dialog.message", "main", true, false},
      {"fs.read_file", "main", true, false},
      {"shell.execute", "main", true, false},
      {"http.fetch", "main", true, false},
      {"window.minimize", "other", true, false},
      {"window.minimize", "main", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t.allows(c.command, c.window, c.local), c.allowed) << c.command << " " << c.window;
  }
  const std::string origin = ZARN_STUDIO_ORIGIN;
  // open_url allows the studio origin and its paths, mailto links and other https sites.
  for (const std::string& url :
       {origin, origin + "/", origin + "/patch-notes/0.2.4", std::string("mailto:team@example.org"),
        std::string("https://elsewhere.example")}) {
    EXPECT_TRUE(t.allows_url("opener.open_url", "main", true, url)) << url;
  }
  // Local files, script URLs and the page's own scheme are refused.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "zarn://localhost/"}) {
    EXPECT_FALSE(t.allows_url("opener.open_url", "main", true, url)) << url;
  }
  // Content that is not local cannot open even the studio origin.
  EXPECT_FALSE(t.allows_url("opener.open_url", "main", false, origin)) << "remote content";
}

TEST(Icon, TheBrandMarkOrAWarning) {
  const desktop::AssetTable page = zarn_assets::page_assets();
  auto icon = load_default_icon(page);
  // load_default_icon reads the brand mark from the page's assets.
  ASSERT_TRUE(icon) << icon.error();
  // The loaded icon is a PNG file: it starts with the standard eight-byte PNG signature.
  EXPECT_EQ(std::string(icon->begin(), icon->begin() + 8), "\x89PNG\r\n\x1a\n");
  EXPECT_FALSE(build_app_context(page).icon_png.empty());

  // A page without the image, and one whose image is damaged.
  std::vector<desktop::EmbeddedFile> without;
  for (const desktop::EmbeddedFile& f : page) {
    if (!f.path.starts_with("/assets/brand-mark-"))
      without.push_back(f);
  }
  static const unsigned char kNotPng[] = {0x0b, 0x02, 0x80, 'n', 'o', 't', 0x03};  // Brotli "not"
  std::vector<desktop::EmbeddedFile> damaged = without;
  // The damaged table puts back a brand-mark entry whose contents are not a PNG image.
  damaged.push_back({"/assets/brand-mark-128-0000.png", "image/png", kNotPng, 3});
  // Either way building the context still succeeds, with an empty icon and exactly one warning
  // under the start-up log target.
  for (const auto* table : {&without, &damaged}) {
    log::CaptureSink sink;
    const desktop::ApplicationConfig c = build_app_context(desktop::AssetTable(*table));
    EXPECT_TRUE(c.icon_png.empty());
    // Only Warn lines of that target are collected; the sink is scoped per table so each run
    // counts its own.
    const auto warnings = sink.messages(log::Level::Warn, "zarn_launcher_lib");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0],
                ::testing::StartsWith("failed to load the default window icon from the application "
                                      "icon resource: "));
    EXPECT_EQ(c.windows.size(), 1u) << "the context is complete without an icon";
  }
}

}  // namespace
}  // namespace zarn::app
