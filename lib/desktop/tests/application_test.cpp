// What of Application can be checked without a display: the state store and the start-up
// failures that must come back as errors before any window exists.
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "lib/desktop/application.hpp"
#include "lib/desktop/arguments.hpp"
#include "test_pack_assets.hpp"
#include "tests/support/env_guard.hpp"

namespace desktop {
namespace {

// Builds the smallest configuration the tests need: a page scheme, the packed test assets and one
// window labelled main showing `page`; the failure tests then remove or change one piece of it.
ApplicationConfig config_with_page(std::string page) {
  ApplicationConfig config;
  config.identity = {"Test", "1.0.0", "desktop-unit-test"};
  config.page_scheme = "unit-test";
  WindowSettings w;
  w.label = "main";
  w.url = std::move(page);
  config.windows.push_back(w);
  config.assets = zarn_test::test_pack_assets();
  return config;
}

// state<T>() is null until manage stores a T; manage returns true only for the first value of a
// type, so 8 is refused and 7 stays, while int, std::string and double each have a slot of their
// own.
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

// Each case breaks exactly one requirement of run(), so the error it returns must be that case's
// message word for word.
TEST(ApplicationRun, FailsBeforeShowingAnything) {
  struct Case {
    ApplicationConfig config;
    std::string message;
  };
  ApplicationConfig no_window = config_with_page("index.html");
  no_window.windows.clear();
  ApplicationConfig no_scheme = config_with_page("index.html");
  no_scheme.page_scheme.clear();
  Case cases[] = {
      {no_scheme, "no page scheme is configured"},
      {no_window, "no window is configured"},
      {config_with_page("missing.html"), "window main: page missing.html is not embedded"},
  };
  // Each Application gets its own copy of c.config; a second run() on the same object must also
  // fail, whatever the first one returned.
  for (Case& c : cases) {
    Application app(c.config);
    Result<int> r = app.run();
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_FALSE(app.run()) << "a second run is refused";
  }
}

// Both display variables are removed so that run() must fail with "cannot open the display"; the
// inspector variables are set first to see what run() leaves of them on that failing path.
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

TEST(AppHandle, ForwardsWhileTheApplicationLivesAndIsInertAfterwards) {
  auto app = std::make_unique<Application>(config_with_page("index.html"));
  app->manage(7);
  const AppHandle handle = app->handle();
  const AppHandle copy = handle;  // copies share the one application
  ASSERT_NE(copy.state<int>(), nullptr);
  EXPECT_EQ(*copy.state<int>(), 7);
  EXPECT_EQ(copy.state<double>(), nullptr);
  EXPECT_TRUE(copy.alive());
  // emit succeeds before run() and with no window shown, while a name containing a space is still
  // rejected.
  EXPECT_TRUE(copy.emit("test-event", nlohmann::ordered_json{{"n", 1}}));
  EXPECT_FALSE(copy.emit("bad name", nullptr)) << "the application's own checks still apply";

  // A worker keeps the value it took, and finds the handle inert once the application is gone.
  std::shared_ptr<int> kept = handle.state<int>();
  // `destroyed` holds the worker back until app.reset() has finished, so every handle call below
  // happens only after the application is gone; `ran` records whether the posted function was ever
  // called.
  std::atomic<bool> destroyed{false};
  std::atomic<bool> ran{false};
  // The worker captures its own copy of the handle by value, so the handle outlives the unique_ptr
  // that owned the application.
  std::thread worker([&, handle] {
    while (!destroyed.load()) {
      std::this_thread::yield();
    }
    handle.post([&ran] { ran = true; });
    handle.exit(3);
    Result<void> sent = handle.emit("test-event", 1);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message, "the application has ended");
    EXPECT_EQ(handle.state<int>(), nullptr);
    EXPECT_FALSE(handle.alive());
    EXPECT_EQ(*kept, 7) << "a value taken from the store outlives the application";
  });
  // The reset must come before `destroyed` is set; in the other order the worker could call the
  // handle while the application still exists.
  app.reset();
  destroyed = true;
  worker.join();
  // By the time the worker has finished, the function it posted to the dead handle must not have
  // run.
  EXPECT_FALSE(ran.load());

  const AppHandle never;  // a default handle was never bound
  EXPECT_FALSE(never.alive());
  EXPECT_FALSE(never.emit("test-event", 1));
  EXPECT_EQ(never.state<int>(), nullptr);
}

// Pinned can be neither copied nor moved, so it can only be stored through manage_shared, which
// keeps the given pointer; the second pointer and the null one both return false, and value 1
// shows the first stays.
TEST(StateStore, KeepsAValueThatCannotMove) {
  struct Pinned {
    explicit Pinned(int v) : value(v) {}
    Pinned(const Pinned&) = delete;
    std::atomic<int> value;
  };
  Application app(config_with_page("index.html"));
  EXPECT_TRUE(app.manage_shared(std::make_shared<Pinned>(1)));
  EXPECT_FALSE(app.manage_shared(std::make_shared<Pinned>(2)));
  EXPECT_FALSE(app.manage_shared(std::shared_ptr<Pinned>()));
  EXPECT_EQ(app.state<Pinned>()->value.load(), 1);
}

// to_sink hands each answer to the callback as JSON text, {"ok":true,"value":…} for resolve and
// {"ok":false,"error":…} for reject; only the first answer counts, and a Reply destroyed
// unanswered sends a rejection naming its command.
TEST(Reply, ToSinkAnswersOnceAndRejectsWhenDropped) {
  std::vector<std::string> seen;
  {
    Reply reply = Reply::to_sink("cmd", [&](std::string e) { seen.push_back(std::move(e)); });
    EXPECT_TRUE(reply.resolve(nlohmann::ordered_json{{"a", 1}}));
    EXPECT_FALSE(reply.reject("late"));
    EXPECT_TRUE(reply.answered());
  }
  {
    Reply dropped = Reply::to_sink("cmd", [&](std::string e) { seen.push_back(std::move(e)); });
  }
  // Exactly two entries: the late reject added nothing, and the dropped Reply added its rejection.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      R"({"ok":true,"value":{"a":1}})",
                      R"({"ok":false,"error":"command cmd was dropped without a reply"})"}));
}

// Optional readers give nullopt for an absent or null member without an error, required readers
// record one, and only the first error is kept: missing("other") after the failed required_string
// leaves the message as it was.
TEST(Arguments, ReadsNamedMembersAndKeepsTheFirstError) {
  const nlohmann::json args = {{"s", "text"},    {"b", true},  {"n", 2.5},          {"id", 4u},
                               {"nil", nullptr}, {"wrong", 5}, {"extra", "ignored"}};
  Arguments a("group.cmd", args);
  EXPECT_EQ(a.string("s"), "text");
  EXPECT_EQ(a.boolean("b"), true);
  EXPECT_EQ(a.number("n"), 2.5);
  EXPECT_EQ(a.id("id"), 4u);
  EXPECT_EQ(a.string("nil"), std::nullopt) << "null is absent for an optional argument";
  EXPECT_EQ(a.string("missing"), std::nullopt);
  EXPECT_FALSE(a.error());
  EXPECT_EQ(a.required_string("nil"), std::nullopt) << "null is not a string when one is required";
  EXPECT_EQ(a.error(), "invalid arguments for command group.cmd: nil must be a string");
  a.missing("other");
  EXPECT_EQ(a.error(), "invalid arguments for command group.cmd: nil must be a string");

  struct Case {
    const char* key;
    const char* error;
  };
  // required<T> runs the given converter on the member: an absent key gives "missing absent", a
  // converter failure is prefixed with the key as in "wrong: not a text", and a good value leaves
  // error() empty.
  const Case cases[] = {
      {"absent", "invalid arguments for command c: missing absent"},
      {"wrong", "invalid arguments for command c: wrong: not a text"},
      {"s", nullptr},
  };
  for (const Case& c : cases) {
    // A fresh Arguments for each case, since a kept first error from an earlier case would hide
    // this case's message.
    Arguments r("c", args);
    std::optional<std::string> v = r.required<std::string>(
        c.key, [](const nlohmann::json& j) -> tl::expected<std::string, std::string> {
          if (!j.is_string())
            return tl::unexpected(std::string("not a text"));
          return j.get<std::string>();
        });
    if (c.error == nullptr) {
      EXPECT_EQ(v, "text");
      EXPECT_FALSE(r.error());
    } else {
      EXPECT_FALSE(v);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace desktop
