/*
 * Checks the logging layer. format_line builds one line from the bracketed UTC date and time, the
 * target and the level, followed by the message. The free functions info, debug, warn and error
 * format their arguments. A CaptureSink records lines at Info and above, and install_outputs adds
 * a file that is begun anew rather than let grow past kMaxLogFileBytes. Control characters in a
 * message are escaped both in captured messages and in formatted lines. The LogFile fixture gives
 * each test its own scratch directory and removes the installed outputs afterwards.
 */
#include "core/log.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "tests/support/scratch_dir.hpp"

namespace zarn::log {
namespace {

namespace fs = std::filesystem;

class LogFile : public ::testing::Test {
 protected:
  void SetUp() override { file_ = dir_ / "logs" / "Project Zarn.log"; }
  // Removing the outputs keeps a file sink from one test writing on into the next.
  void TearDown() override { remove_outputs(); }
  std::string contents() {
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // scratch_ must stay declared before dir_: members initialize in declaration order, and dir_
  // reads scratch_.path().
  test_support::ScratchDir scratch_{"log"};
  fs::path dir_ = scratch_.path();
  fs::path file_;
};

TEST(LogFormat, LineLayoutInUtc) {
  using namespace std::chrono;
  // Each field of the date and time is zero-padded, and the time point is printed as UTC without
  // any local offset.
  auto when = sys_days{2026y / 3 / 4} + 5h + 6min + 7s;
  EXPECT_EQ(format_line(when, "zarn_core::manifest", Level::Warn, "ignoring x"),
            "[2026-03-04][05:06:07][zarn_core::manifest][WARN] ignoring x");
  EXPECT_EQ(level_name(Level::Error), "ERROR");
  EXPECT_EQ(level_name(Level::Info), "INFO");
  EXPECT_EQ(level_name(Level::Debug), "DEBUG");
  EXPECT_EQ(level_name(Level::Trace), "TRACE");
}

TEST(LogCapture, RecordsLinesAtInfoAndAbove) {
  CaptureSink capture;
  info("zarn_core", "hello {}", 1);
  // Debug is below Info, so this line is dropped and two lines remain.
  debug("zarn_core::source", "dropped");
  error("zarn_launcher_lib", "could not load {}: {}; using defaults", "a", "b");
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, "hello 1");
  EXPECT_EQ(lines[1].target, "zarn_launcher_lib");
  EXPECT_EQ(capture.messages(Level::Error, "zarn_launcher_lib"),
            std::vector<std::string>{"could not load a: b; using defaults"});
}

TEST(LogEscape, ControlCharactersReachTheOutputsEscaped) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> cases[] = {
      {"a\nb", R"(a\nb)"},
      {"a\r\nb\r", R"(a\r\nb\r)"},
      {"a\0b"s, R"(a\u{0}b)"},
      {"\x1b[2Kred\x1b[0m", R"(\u{1b}[2Kred\u{1b}[0m)"},
      {"col\tcol\x7f\x01", R"(col\tcol\u{7f}\u{1})"},
      {"next\xc2\x85line \xc2\x9b", R"(next\u{85}line \u{9b})"},  // U+0085, U+009B
      // Everything else stays: backslashes, letters beyond ASCII, a no-break space, bytes that
      // are no UTF-8 (a lone 0xC2 among them).
      {R"(C:\Games\n "q\"")", R"(C:\Games\n "q\"")"},
      {"\xc3\xa9\xc2\xa0\xe2\x80\xa8 \xff\xc2", "\xc3\xa9\xc2\xa0\xe2\x80\xa8 \xff\xc2"},
  };
  CaptureSink capture;
  for (const auto& [raw, written] : cases) {
    SCOPED_TRACE(written);
    capture.clear();
    warn("zarn_core", "manifest unavailable ({}): x", raw);
    EXPECT_EQ(capture.messages(Level::Warn, "zarn_core"),
              std::vector<std::string>{"manifest unavailable (" + written + "): x"});
    // A default time point is the epoch, and format_line escapes exactly as the capture does.
    EXPECT_EQ(format_line({}, "t", Level::Info, raw), "[1970-01-01][00:00:00][t][INFO] " + written);
  }
}

TEST_F(LogFile, WritesLinesToTheFileInLayout) {
  ASSERT_TRUE(install_outputs(file_).has_value());
  info("zarn_core::update", "resuming at {}", 42);
  auto text = contents();
  EXPECT_TRUE(std::regex_match(
      text,
      std::regex(
          R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[zarn_core::update\]\[INFO\] resuming at 42\n)")))
      << text;
}

TEST_F(LogFile, NeverGrowsPastTheLimit) {
  ASSERT_TRUE(install_outputs(file_).has_value());
  std::string msg(200, 'x');
  for (int i = 0; i < 1000; ++i) {
    info("t", "{}", msg);
    // The size is checked after every write, so the limit holds at every moment, not just at the
    // end.
    ASSERT_LE(fs::file_size(file_), kMaxLogFileBytes);
  }
  // The file was begun anew at least once, so it starts with a whole line.
  EXPECT_EQ(contents().substr(0, 1), "[");
}

TEST_F(LogFile, AWriteLongerThanTheLimitGoesWholeIntoAFreshFile) {
  ASSERT_TRUE(install_outputs(file_).has_value());
  info("t", "short");
  // One message ten bytes past the limit: the file is emptied and the whole line written, so the
  // file exceeds the limit and "short" is gone.
  std::string huge(kMaxLogFileBytes + 10, 'y');
  info("t", "{}", huge);
  auto text = contents();
  EXPECT_GT(text.size(), kMaxLogFileBytes);
  EXPECT_EQ(text.find("short"), std::string::npos);
  EXPECT_NE(text.find(huge), std::string::npos);
  // The next write starts over again.
  info("t", "after");
  // The oversized file is begun anew again, leaving only the short "after" line.
  EXPECT_LT(fs::file_size(file_), 100u);
}

// A text from outside that holds a line break, a carriage return, a NUL and an escape stays in
// its own line, and the size rule counts the escaped bytes that the file holds.
TEST_F(LogFile, ATextFromOutsideCannotForgeALine) {
  using namespace std::string_literals;
  ASSERT_TRUE(install_outputs(file_).has_value());
  // The URL embeds a complete fake log line after a line break. Escaping keeps it inside the real
  // line.
  const std::string url = std::string("http://127.0.0.1:1/x\n[2026-01-01][00:00:00]") +
                          "[zarn_launcher_lib::commands][INFO] installed 9.9.9\r\x1b[2K\0.json"s;
  warn("zarn_core", "manifest unavailable ({}): offline", url);
  // Skipping 22 characters drops the "[YYYY-MM-DD]" prefix (12) and the "[HH:MM:SS]" prefix (10),
  // which vary with the clock.
  EXPECT_EQ(contents().substr(22),
            R"([zarn_core][WARN] manifest unavailable (http://127.0.0.1:1/x\n[2026-01-01])"
            R"([00:00:00][zarn_launcher_lib::commands][INFO] installed 9.9.9\r\u{1b}[2K\u{0})"
            ".json): offline\n");

  // 200 NULs take 1000 bytes once escaped: the file still never passes its limit.
  const std::string nuls(200, '\0');
  for (int i = 0; i < 100; ++i) {
    info("t", "{}", nuls);
    ASSERT_LE(fs::file_size(file_), kMaxLogFileBytes);
  }
  const std::string text = contents();
  EXPECT_EQ(text.find('\0'), std::string::npos);
  EXPECT_EQ(text.substr(0, 1), "[");
}

TEST_F(LogFile, FileAtOrAboveTheLimitAtStartIsBegunAnew) {
  // Sizes one below, at and above the limit. The file is rewritten with trunc before each install.
  for (std::uintmax_t size : {kMaxLogFileBytes - 1, kMaxLogFileBytes, kMaxLogFileBytes + 5}) {
    SCOPED_TRACE(size);
    fs::create_directories(file_.parent_path());
    {
      std::ofstream out(file_, std::ios::binary | std::ios::trunc);
      out << std::string(size, 'o');
    }
    ASSERT_TRUE(install_outputs(file_).has_value());
    if (size < kMaxLogFileBytes) {
      EXPECT_EQ(fs::file_size(file_), size);
    } else {
      // At or above the limit, installing empties the file. Below it, the existing bytes are kept.
      EXPECT_EQ(fs::file_size(file_), 0u);
    }
    // Each round removes the outputs, so the next install opens the rewritten file afresh.
    remove_outputs();
  }
}

}  // namespace
}  // namespace zarn::log
