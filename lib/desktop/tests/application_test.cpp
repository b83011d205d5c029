// What of Application can be checked without a display: the state store and the start-up
// failures that must come back as errors before any window exists.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "lib/desktop/application.hpp"
#include "tests/support/env_guard.hpp"
#include "test_pack_assets.hpp"

namespace desktop {
namespace {

ApplicationConfig config_with_page(std::string page) {
  ApplicationConfig config;
  config.identity = {"Test", "1.0.0", "desktop-unit-test"};
  WindowSettings w;
  w.label = "main";
  w.url = std::move(page);
  config.windows.push_back(w);
  config.assets = zarn_test::test_pack_assets();
  return config;
}

TEST(StateStore, KeepsTheFirstValuePerType) {
  Application app(config_with_page("index.html"));
  EXPECT_EQ(app.state<int>(), nullptr);
  EXPECT_TRUE(app.manage(7));
  EXPECT_FALSE(app.manage(8));
  ASSERT_NE(app.state<int>(), nullptr);
  EXPECT_EQ(*app.state<int>(), 7);
  EXPECT_TRUE(app.manage(std::string("text")));
  EXPECT_EQ(*app.state<std::string>(), "text");
  EXPECT_EQ(app.state<double>(), nullptr);
}

TEST(ApplicationRun, FailsBeforeShowingAnything) {
  struct Case {
    ApplicationConfig config;
    std::string message;
  };
  ApplicationConfig no_window = config_with_page("index.html");
  no_window.windows.clear();
  Case cases[] = {
      {no_window, "no window is configured"},
      {config_with_page("missing.html"), "window main: page missing.html is not embedded"},
  };
  for (Case& c : cases) {
    Application app(c.config);
    Result<int> r = app.run();
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_FALSE(app.run()) << "a second run is refused";
  }
}

TEST(ApplicationRun, FailsWithoutADisplayAndClearsInspectorVariables) {
  test_support::EnvGuard env;
  env.unset("DISPLAY");
  env.unset("WAYLAND_DISPLAY");
  env.set("WEBKIT_INSPECTOR_SERVER", "127.0.0.1:9222");
  env.set("WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:9223");
  Application app(config_with_page("index.html"));
  Result<int> r = app.run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "cannot open the display");
  if (automation_enabled()) {
    // WebKitWebDriver hands its inspector address to the application through this variable.
    EXPECT_NE(std::getenv("WEBKIT_INSPECTOR_SERVER"), nullptr);
  } else {
    // A build without automation never lets WebKit serve remote inspection.
    EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_SERVER"), nullptr);
    EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_HTTP_SERVER"), nullptr);
  }
}

}  // namespace
}  // namespace desktop
