#include "lib/platform/process.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/scratch_dir.hpp"
#include "tests/support/split_nul.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using test_support::split_nul;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

void write_file(const fs::path& p, const std::string& text,
                fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, perms);
}

// A folder with a small program (a shell script) that reports what it was started with into
// `report` beside itself: its arguments (NUL-separated), its working folder, where its three
// standard streams lead, whether it leads a session of its own, and where descriptor `probe_fd`
// leads. It then waits while `hold` exists and ends as `exit_code` says: a number, or "sig NAME"
// to be killed by that signal.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "work");
    program_ = dir_ / "reporter";
    write_file(
        program_,
        "#!/bin/sh\n"
        "here=$(dirname \"$0\")\n"
        "printf '%s\\0' \"$@\" > \"$here/args\"\n"
        "streams=\"$(readlink /proc/$$/fd/0; readlink /proc/$$/fd/1; readlink /proc/$$/fd/2)\"\n"
        "{\n"
        "  pwd -P\n"
        "  echo \"$streams\"\n"
        "  if [ \"$(cut -d' ' -f6 /proc/$$/stat)\" = \"$$\" ]; then echo leader; "
        "else echo member; fi\n"
        "  readlink /proc/$$/fd/$(cat \"$here/probe_fd\" 2>/dev/null || echo 9) || echo "
        "closed\n"
        "} > \"$here/report.tmp\"\n"
        "mv \"$here/report.tmp\" \"$here/report\"\n"
        "while [ -e \"$here/hold\" ]; do sleep 0.02; done\n"
        "code=$(cat \"$here/exit_code\" 2>/dev/null || echo 0)\n"
        "case $code in sig*) kill -s ${code#sig } $$; sleep 5;; esac\n"
        "exit $code\n",
        fs::perms::owner_all);
  }

  StartOptions options() const {
    StartOptions o;
    o.program = program_;
    o.working_dir = dir_ / "work";
    return o;
  }
  void set_exit(const std::string& code) { write_file(dir_ / "exit_code", code); }

  std::vector<std::string> report() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(dir_ / "report"));
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  test_support::ScratchDir scratch_{"process"};
  fs::path dir_ = scratch_.path();
  fs::path program_;
};

TEST_F(ProcessTest, ExitStatusOrMinusTheSignal) {
  const std::vector<std::pair<std::string, int>> cases = {{"0", 0},
                                                          {"3", 3},
                                                          {"255", 255},
                                                          {"sig TERM", -SIGTERM},
                                                          {"sig KILL", -SIGKILL},
                                                          {"sig SEGV", -SIGSEGV}};
  for (const auto& [code, expected] : cases) {
    SCOPED_TRACE(code);
    set_exit(code);
    auto child = start_process(options());
    ASSERT_TRUE(child) << child.error().message();
    EXPECT_GT(child->id(), 0u);
    auto ended = child->wait();
    ASSERT_TRUE(ended) << ended.error().message();
    EXPECT_EQ(*ended, expected);
    // The program is reaped: waiting again must not touch whatever now has its id.
    auto again = child->wait();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), std::error_code(ECHILD, std::system_category()));
  }
}

TEST_F(ProcessTest, ArgumentsArriveExactlyOneEach) {
  const std::vector<std::string> args = {"plain",
                                         "with blanks  inside",
                                         "",
                                         "\"double\" and 'single' quotes",
                                         "back\\slash\\\\ and trailing\\",
                                         "$HOME `id` ; | & > *",
                                         "Zarn \xc3\xa9\xe2\x82\xac \xf0\x9f\x8e\xae",
                                         "line\nbreak\ttab",
                                         "-flag=value"};
  StartOptions o = options();
  o.arguments = args;
  auto child = start_process(o);
  ASSERT_TRUE(child) << child.error().message();
  ASSERT_EQ(*child->wait(), 0);
  EXPECT_THAT(split_nul(read_file(dir_ / "args")), ElementsAreArray(args));
  EXPECT_EQ(report().at(0), fs::canonical(dir_ / "work").string());
}

TEST_F(ProcessTest, NullStreamsOwnSessionAndNoInheritedDescriptors) {
  // A descriptor of ours without close-on-exec must not reach the program.
  const int fd = ::open((dir_ / "ours").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 3);
  write_file(dir_ / "probe_fd", std::to_string(fd));

  StartOptions o = options();
  o.own_session = true;
  auto child = start_process(o);
  ASSERT_TRUE(child) << child.error().message();
  ASSERT_EQ(*child->wait(), 0);
  ::close(fd);
  const auto lines = report();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_THAT(std::vector<std::string>(lines.begin() + 1, lines.end()),
              ElementsAre("/dev/null", "/dev/null", "/dev/null", "leader", "closed"));

  // Without a session of its own the program stays in ours, and inherited streams are ours.
  o.own_session = false;
  o.streams = StandardStreams::Inherit;
  child = start_process(o);
  ASSERT_TRUE(child) << child.error().message();
  ASSERT_EQ(*child->wait(), 0);
  char ours[4096] = {};
  ASSERT_GT(::readlink("/proc/self/fd/2", ours, sizeof ours - 1), 0);
  EXPECT_EQ(report().at(3), ours);
  EXPECT_EQ(report().at(4), "member");
}

// The working folder is entered before the program starts, yet a relative program path still
// means a path from the caller's working folder.
TEST_F(ProcessTest, RelativeProgramIsFoundFromTheCallersFolder) {
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  StartOptions o = options();
  o.program = "reporter";
  o.working_dir = "work";
  auto child = start_process(o);
  fs::current_path(before);
  ASSERT_TRUE(child) << child.error().message();
  ASSERT_EQ(*child->wait(), 0);
  EXPECT_EQ(report().at(0), fs::canonical(dir_ / "work").string());
}

TEST_F(ProcessTest, FailuresCarryTheSystemError) {
  write_file(dir_ / "no-exec-bit", "#!/bin/sh\nexit 0\n");
  write_file(dir_ / "not-a-program",
             std::string("\x7f"
                         "ELF garbage\0\1\2",
                         16),
             fs::perms::owner_all);
  fs::create_directories(dir_ / "a-folder");
  struct Case {
    fs::path program;
    fs::path working_dir;
    int err;
  };
  const Case cases[] = {
      {dir_ / "missing", dir_ / "work", ENOENT},
      {dir_ / "no-exec-bit", dir_ / "work", EACCES},
      {dir_ / "not-a-program", dir_ / "work", ENOEXEC},
      {dir_ / "a-folder", dir_ / "work", EACCES},
      {program_, dir_ / "no-such-folder", ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program.string() + " in " + c.working_dir.string());
    StartOptions o = options();
    o.program = c.program;
    o.working_dir = c.working_dir;
    auto child = start_process(o);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), std::error_code(c.err, std::system_category()));
    EXPECT_FALSE(child.error().message().empty());
  }
  EXPECT_FALSE(fs::exists(dir_ / "report"));
}

// A program reaped behind the Process's back (here by a plain waitpid) makes the wait fail
// instead of hanging or reporting a made-up status.
TEST_F(ProcessTest, WaitFailsWhenSomethingElseReapedTheProgram) {
  auto child = start_process(options());
  ASSERT_TRUE(child) << child.error().message();
  int status = 0;
  ASSERT_EQ(::waitpid(static_cast<pid_t>(child->id()), &status, 0),
            static_cast<pid_t>(child->id()));
  auto ended = child->wait();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), std::error_code(ECHILD, std::system_category()));

  // A moved-from Process has nothing to wait for.
  auto other = start_process(options());
  ASSERT_TRUE(other);
  Process moved = std::move(*other);
  EXPECT_FALSE(other->wait());  // NOLINT(bugprone-use-after-move): the point of the check
  EXPECT_EQ(*moved.wait(), 0);
}

// wait blocks until the program ends, however long that takes, and may run on another thread.
TEST_F(ProcessTest, WaitBlocksUntilTheEndOnAnyThread) {
  write_file(dir_ / "hold", "");
  set_exit("7");
  auto child = start_process(options());
  ASSERT_TRUE(child) << child.error().message();
  std::atomic<bool> done{false};
  int code = -1000;
  std::thread waiter([&] {
    code = child->wait().value_or(-2000);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done);
  fs::remove(dir_ / "hold");
  waiter.join();
  EXPECT_EQ(code, 7);
}

}  // namespace
}  // namespace platform
