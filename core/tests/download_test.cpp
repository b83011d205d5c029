/*
 * Tests the update download path: sorting errors into transient and final ones, reading
 * Content-Range, choosing an If-Range validator, and driving download_with_retry, copy_local_file
 * and download_file against the fixture's server with faults each case sets. The DownloadTest
 * fixture serves a 1000-byte pattern body and places the target, .part and .tmp paths in a scratch
 * folder. It runs downloads with a fake clock, so backoff sleeps are recorded rather than waited.
 * Each run collects Downloading progress events and log lines under one target, and the assertions
 * compare them as exact text. Looping cases reset faults, logs, events and files by hand, since
 * fixture state carries over between passes, and two tests rerun this binary as a child process.
 */
#include "core/download.hpp"

#include "core/download_internal.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/log.hpp"
#include "lib/url/url.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/digest.hpp"
#include "tests/support/files.hpp"
#include "tests/support/scratch_dir.hpp"
#include "tests/support/studio_fixture.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::sha256_of;
using test_support::write_file;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Downloading = UpdateProgress::Downloading;

// Log target that infos() and warnings() filter on; lines logged under any other target never
// reach the comparisons.
constexpr std::string_view kTarget = "zarn_core::update";

// Status errors are judged by the number passed beside the text: 503, 429, 408 and 599 retry,
// while 404, 416 and 401 end at once. Plain network errors retry and network_final ones do not.
// I/O errors retry for ECONNRESET, EPIPE, ETIMEDOUT and EINTR but not for ENOSPC. Config and
// checksum errors are never transient.
TEST(TransientFailures, FollowTheStatusAndTheRetryableMark) {
  struct Case {
    LauncherError error;
    bool transient;
  };
  const Case cases[] = {
      {LauncherError::network_status("GET u: server returned HTTP 503 Service Unavailable", 503),
       true},
      {LauncherError::network_status("GET u: server returned HTTP 429 Too Many Requests", 429),
       true},
      {LauncherError::network_status("GET u: server returned HTTP 408 Request Timeout", 408), true},
      {LauncherError::network_status("GET u: server returned HTTP 404 Not Found", 404), false},
      {LauncherError::network_status("download u: server returned HTTP 416", 416), false},
      {LauncherError::network_status("GitHub API u: HTTP 401 Unauthorized", 401), false},
      {LauncherError::network_status("GitHub API u: HTTP 599 <unknown status code>", 599), true},
      // The text is for people: a status named only in prose decides nothing.
      {LauncherError::network("release has no asset named HTTP 404 (available: none)"), true},
      {LauncherError::network("GET http://h/x: Couldn't connect to server"), true},
      {LauncherError::network_final("download u: unexpected Content-Range start 0 (wanted 5)"),
       false},
      {LauncherError::network("download u: truncated body (990 of 1000 bytes)"), true},
      {LauncherError::network("download u: idle timeout waiting for the next chunk"), true},
      {LauncherError::io("write download", "/x", OsError::from_errno(ECONNRESET)), true},
      {LauncherError::io("write download", "/x", OsError::from_errno(EPIPE)), true},
      {LauncherError::io("write download", "/x", OsError::from_errno(ETIMEDOUT)), true},
      {LauncherError::io("write download", "/x", OsError::from_errno(EINTR)), true},
      {LauncherError::io("write download", "/x", OsError::from_errno(ENOSPC)), false},
      {LauncherError::config("x"), false},
      {LauncherError::checksum("a", "b"), false},
  };
  // The display text is streamed so that a failing row names itself among the nineteen.
  for (const auto& c : cases)
    EXPECT_EQ(is_transient(c.error), c.transient) << c.error.display();
}

// The start is the first number after a case-sensitive "bytes", which needs no space and may take
// a '+'. The total is the number after '/', or the whole header when there is none ("1000" gives
// 1000). Surrounding blanks are dropped and a tab counts as a separator. A '*', a leading '-', an
// overflow past 2^64-1 or a control byte yields no value, and the \x01 case loses both values.
TEST(ContentRange, StartAndTotal) {
  struct Case {
    std::optional<std::string> header;
    std::optional<std::uint64_t> start;
    std::optional<std::uint64_t> total;
  };
  // A typed empty optional, so that brace-initialised rows can mix numbers and absences.
  const std::optional<std::uint64_t> none;
  const Case cases[] = {
      {"bytes 500-999/1000", 500, 1000},
      {"  bytes 0-99/1000 ", 0, 1000},
      {"bytes */1000", none, 1000},
      {"bytes 0-99/*", 0, none},
      {"bytes500-999/1000", 500, 1000},
      {"Bytes 500-999/1000", none, 1000},  // the prefix is case-sensitive; the total needs none
      {"bytes +7-9/+10", 7, 10},
      {"bytes 500", none, none},  // no "/": no start, and "bytes 500" is no number
      {"1000", none, 1000},
      {"bytes -5/10", none, 10},
      {"bytes 18446744073709551616-1/18446744073709551615", none, 18446744073709551615u},
      {"bytes 1-2/3\x01", none, none},
      {"bytes\t1-2/3", 1, 3},
      {std::nullopt, none, none},
  };
  // The string_view built below points into the row's own string, which lives for the whole loop
  // body.
  for (const auto& c : cases) {
    std::optional<std::string_view> h;
    if (c.header)
      h = *c.header;
    EXPECT_EQ(content_range_start(h), c.start) << c.header.value_or("<absent>");
    EXPECT_EQ(content_range_total(h), c.total) << c.header.value_or("<absent>");
  }
}

// A clock that moves only when told: `step` per reading, and by the whole wait on sleep.
struct FakeClock {
  // Fake time starts at the steady_clock epoch and moves only by step and by sleeps.
  std::chrono::steady_clock::time_point t{};
  // Added before each reading. Zero keeps the clock still, so a throttle measured on it never lets
  // an event through.
  std::chrono::milliseconds step{0};
  // Every wait requested, in order; the retry tests compare this list with the expected backoff
  // ladder.
  std::vector<std::chrono::milliseconds> sleeps;
  // Runs after each recorded sleep. Tests use it to clear server faults, so the attempt after the
  // first backoff meets a healthy server.
  std::function<void()> on_sleep;

  // Both lambdas capture this and share t, so the clock must not outlive its FakeClock, and a
  // sleep shifts later readings. Example with step 100ms: two readings give 100 and 200 ms, a 1s
  // sleep moves t to 1200, and the next reading gives 1300.
  DownloadClock clock() {
    DownloadClock c;
    c.now = [this] {
      t += step;
      return t;
    };
    c.sleep = [this](std::chrono::milliseconds d) {
      sleeps.push_back(d);
      t += d;
      if (on_sleep)
        on_sleep();
    };
    return c;
  }
};

// Each test gets a fresh fixture. Loops inside a test must therefore undo their own changes to
// files, faults, logs, events and sleeps.
class DownloadTest : public test_support::StudioFixture {
 protected:
  // The .part and .tmp names are the two leftover names the download may find beside the target.
  // The short idle limit makes stalled or silent servers end an attempt quickly.
  void SetUp() override {
    StudioFixture::SetUp();
    body_ = pattern(1000);
    serve("/build.zip", body_);
    target_ = dir_ / "ProjectZarn-1.4.0.zip";
    part_ = dir_ / "ProjectZarn-1.4.0.zip.part";
    tmp_ = dir_ / "ProjectZarn-1.4.0.zip.tmp";
    url_ = server_->url("/build.zip");
    policy_.idle_timeout = 500ms;
  }

  // A new client and URL are made per call, so a test may repoint url_ or change policy_ between
  // runs. The sink's std::get throws if any progress value is not Downloading. EXPECT rather than
  // ASSERT is used because gtest's ASSERT macros only compile in functions returning void.
  Result<std::string> run() {
    auto client = HttpClient::create(std::nullopt);
    EXPECT_TRUE(client);
    auto u = url::Url::parse(url_);
    EXPECT_TRUE(u);
    auto sink = [this](UpdateProgress p) { events_.push_back(std::get<Downloading>(p.value)); };
    return download_with_retry(sink, *client, *u, target_, policy_, fake_.clock_ref());
  }

  // Only messages under kTarget are compared, so lines from other targets never make these lists
  // longer.
  std::vector<std::string> infos() const { return capture_.messages(log::Level::Info, kTarget); }
  std::vector<std::string> warnings() const { return capture_.messages(log::Level::Warn, kTarget); }
  // Counts only /build.zip requests. Tests that serve /big.zip check the target's bytes instead.
  std::size_t requests() const { return server_->requests_for("/build.zip").size(); }

  // Stores the DownloadClock in a member so the reference handed to the download stays valid for
  // the whole call. Each clock_ref() rebuilds it over the same t and sleeps.
  struct Clock : FakeClock {
    DownloadClock made;
    const DownloadClock& clock_ref() {
      made = clock();
      return made;
    }
  } fake_;

  // Collects log lines for the whole test; looping tests clear it so each pass sees only its own
  // lines.
  log::CaptureSink capture_;
  std::string body_;
  fs::path target_, part_, tmp_;
  std::string url_;
  RetryPolicy policy_;
  std::vector<Downloading> events_;
};

// A fresh download sends no Range and reports exactly a start event at 0 and a completion event at
// 1000. Nothing is resumed or adopted, so no info line is logged.
TEST_F(DownloadTest, FreshDownloadLandsAtTheTarget) {
  auto digest = run();
  ASSERT_TRUE(digest) << digest.error().display();
  EXPECT_EQ(*digest, sha256_of(body_));
  EXPECT_EQ(read_file(target_), body_);
  EXPECT_FALSE(fs::exists(part_));
  EXPECT_THAT(events_, ElementsAre(Downloading{0, 1000}, Downloading{1000, 1000}));
  EXPECT_FALSE(server_->requests_for("/build.zip")[0].header("Range"));
  EXPECT_TRUE(infos().empty());
}

// 500 bytes already on disk make the request ask for bytes=500-. The first event then reports 500,
// not 0, and one info line records the resume.
TEST_F(DownloadTest, ResumesFromThePartialFile) {
  write_file(part_, body_.substr(0, 500));
  auto digest = run();
  ASSERT_TRUE(digest) << digest.error().display();
  EXPECT_EQ(*digest, sha256_of(body_));
  EXPECT_EQ(read_file(target_), body_);
  EXPECT_THAT(infos(),
              ElementsAre("resuming " + url_ + " from 500 bytes on disk (" + part_.string() + ")"));
  EXPECT_THAT(events_, ElementsAre(Downloading{500, 1000}, Downloading{1000, 1000}));
  EXPECT_EQ(server_->requests_for("/build.zip")[0].header("Range"), "bytes=500-");
}

TEST_F(DownloadTest, LongResumedDownloadSyncedWhileArrivingIsIntact) {
  // Long enough that the write-back hints and the helper's syncs run while the body arrives,
  // from a partial file so that their positions do not start at 0.
  const std::string big = pattern(72 * 1024 * 1024 + 123);
  // The 3 MiB + 7 byte partial starts the write positions off any round offset.
  serve("/big.zip", big);
  url_ = server_->url("/big.zip");
  write_file(part_, big.substr(0, 3 * 1024 * 1024 + 7));
  auto digest = run();
  ASSERT_TRUE(digest) << digest.error().display();
  EXPECT_EQ(*digest, sha256_of(big));
  // Checks that the first reported count equals the bytes already on disk, and the last equals the
  // whole body.
  EXPECT_TRUE(read_file(target_) == big);  // not EXPECT_EQ: a failure would print 72 MiB
  EXPECT_FALSE(fs::exists(part_));
  EXPECT_EQ(events_.front().received, 3u * 1024 * 1024 + 7);
  EXPECT_EQ(events_.back().received, big.size());
}

// The server answers a resume from 500 with a range starting at 0. Asking again cannot help, so
// the error is final after one request. The 500 bytes on disk stay as they were and no target
// appears.
TEST_F(DownloadTest, RangeStartMismatchIsNotRetried) {
  write_file(part_, body_.substr(0, 500));
  server_->set_fault("/build.zip", {.force_range_start = 0});
  auto digest = run();
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error().display(),
            "network error: download " + url_ + ": unexpected Content-Range start 0 (wanted 500)");
  EXPECT_FALSE(digest.error().get<LauncherError::Network>()->retryable);
  EXPECT_EQ(requests(), 1u);
  EXPECT_EQ(read_file(part_), body_.substr(0, 500));
  EXPECT_FALSE(fs::exists(target_));
}

// Each pass rewrites a 600-byte partial of 'x' bytes. A whole body answering a ranged request
// discards that partial, so progress starts again at 0 with one warning.
TEST_F(DownloadTest, AWholeBodyToAResumedRequestRestartsFromZero) {
  // 200 is a server that ignores Range; another 2xx with the whole body is handled the same.
  for (std::optional<int> status : {std::optional<int>(), std::optional<int>(203)}) {
    SCOPED_TRACE(status.value_or(200));
    events_.clear();
    capture_.clear();
    fs::remove(target_);
    write_file(part_, std::string(600, 'x'));
    server_->set_fault("/build.zip", {.ignore_range = true, .status_override = status});
    auto digest = run();
    ASSERT_TRUE(digest) << digest.error().display();
    EXPECT_EQ(*digest, sha256_of(body_));
    EXPECT_EQ(read_file(target_), body_);
    EXPECT_THAT(warnings(),
                ElementsAre("download " + url_ + ": server ignored Range; restarting from 0"));
    EXPECT_THAT(events_, ElementsAre(Downloading{0, 1000}, Downloading{1000, 1000}));
  }
}

// A .part already holding all 1000 bytes is met with a 416 naming total 1000. That confirms the
// file, so the download finishes with a single 1000/1000 event and no body.
TEST_F(DownloadTest, CompletePartialAnswered416FinishesWithoutABody) {
  write_file(part_, body_);
  auto digest = run();  // the studio answers bytes=1000- with 416 and bytes */1000
  ASSERT_TRUE(digest) << digest.error().display();
  EXPECT_EQ(*digest, sha256_of(body_));
  EXPECT_EQ(read_file(target_), body_);
  EXPECT_THAT(events_, ElementsAre(Downloading{1000, 1000}));
}

// A 1200-byte partial against a 1000-byte remote is dropped and reported as a retryable network
// error. The retry starts from 0, which is why the second warning says "interrupted at 0 bytes".
TEST_F(DownloadTest, PartialLargerThanTheRemoteStartsAgain) {
  write_file(part_, body_ + std::string(200, 'x'));
  auto digest = run();
  ASSERT_TRUE(digest) << digest.error().display();
  EXPECT_EQ(*digest, sha256_of(body_));
  const std::string why =
      "download " + url_ + ": partial file is larger than the remote (1200 > 1000)";
  EXPECT_THAT(
      warnings(),
      ElementsAre("download " + url_ + ": partial (1200) is larger than remote (1000); restarting",
                  "download " + url_ + " interrupted at 0 bytes (network error: " + why +
                      "); retry 1/15 after 1s"));
  // A single sleep on the first rung of the ladder, one second.
  EXPECT_THAT(fake_.sleeps, ElementsAre(1000ms));
  EXPECT_THAT(events_, ElementsAre(Downloading{0, 1000}, Downloading{1000, 1000}));
}

TEST_F(DownloadTest, Unreadable416IsNotRetried) {
  write_file(part_, body_.substr(0, 10));
  for (std::string value : {"", "bytes 0-9/*", "bytes */2000"}) {
    SCOPED_TRACE(value);
    server_->clear_requests();
    server_->set_fault("/build.zip", {.answer_416 = value});
    auto digest = run();
    ASSERT_FALSE(digest);
    EXPECT_EQ(digest.error().display(),
              "network error: download " + url_ + ": server returned HTTP 416");
    EXPECT_EQ(digest.error().get<LauncherError::Network>()->status, 416);
    EXPECT_EQ(requests(), 1u);
    EXPECT_EQ(read_file(part_), body_.substr(0, 10));
  }
}

// kept is the count on disk when the fault strikes, from a 100-byte partial. Short by 10 stops at
// 990. A drop after 400 body bytes leaves 100+400=500, and a stall after 300 leaves 400.
TEST_F(DownloadTest, ShortAndBrokenBodiesResumeWhereTheyStopped) {
  struct Case {
    std::string name;
    studio::Fault fault;
    std::string failure;
    std::uint64_t kept;
  };
  const std::vector<Case> cases = {
      {"short", {.short_by = 10}, "truncated body (990 of 1000 bytes)", 990},
      {"dropped", {.drop_after_bytes = 400, .drop_count = 1}, "transfer closed with", 500},
      {"stalled",
       {.stall_after_bytes = 300, .stall_for = 10s},
       "idle timeout waiting for the next chunk",
       400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.clear();
    events_.clear();
    fake_.sleeps.clear();
    fs::remove(target_);
    write_file(part_, body_.substr(0, 100));
    server_->set_fault("/build.zip", c.fault);
    // Faults are cleared at the first backoff, so each case sees exactly one warning and then a
    // successful resume.
    fake_.on_sleep = [this] { server_->clear_faults(); };
    auto digest = run();
    ASSERT_TRUE(digest) << digest.error().display();
    EXPECT_EQ(*digest, sha256_of(body_));
    EXPECT_EQ(read_file(target_), body_);
    auto w = warnings();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_THAT(w[0], StartsWith("download " + url_ + " interrupted at " + std::to_string(c.kept) +
                                 " bytes (network error: download " + url_ + ": " + c.failure));
    EXPECT_THAT(w[0], HasSubstr("); retry 1/15 after 1s"));
    // The last info line is the retry's resume, starting from the count kept when the fault
    // struck.
    EXPECT_EQ(infos().back(), "resuming " + url_ + " from " + std::to_string(c.kept) +
                                  " bytes on disk (" + part_.string() + ")");
  }
}

// A server that accepts the connection and never sends a head held an attempt for ever (an 8 s
// stall passed a 1 s idle limit): the idle limit covers the wait for the head too, and the
// attempt is retried like any other silence.
TEST_F(DownloadTest, ASilentServerBeforeTheHeadEndsTheAttemptAtTheIdleLimit) {
  // Two attempts mean a single retry. The 4s real-time bound sits below the 8s stall, so passing
  // shows neither attempt waited it out; the backoff sleep itself is fake.
  server_->set_fault("/build.zip", {.stall_before_headers = 8s});
  policy_.max_attempts = 2;
  const auto started = std::chrono::steady_clock::now();
  auto digest = run();
  ASSERT_FALSE(digest);
  const std::string why = "GET " + url_ + ": idle timeout waiting for the response head";
  EXPECT_EQ(digest.error().display(), "network error: " + why);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  EXPECT_THAT(warnings(),
              ElementsAre("download " + url_ + " interrupted at 0 bytes (network error: " + why +
                          "); retry 1/2 after 1s"));
  EXPECT_FALSE(fs::exists(target_));
}

// With 15 attempts allowed, every one fails with 503: 15 requests, 14 sleeps and 14 warnings, none
// after the last attempt. The error returned is the last failure.
TEST_F(DownloadTest, RetryLadderDoublesUpToAMinuteAndGivesUpAfterFifteen) {
  server_->set_fault("/build.zip", {.fail_count = 100, .fail_status = 503});
  auto digest = run();
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error().display(),
            "network error: GET " + url_ + ": server returned HTTP 503 Service Unavailable");
  EXPECT_EQ(digest.error().get<LauncherError::Network>()->status, 503);
  EXPECT_EQ(requests(), 15u);
  // Each rung doubles from 1s until 64s would exceed the 60s cap. resize fills rungs 8 to 14 with
  // 60s.
  std::vector<std::chrono::milliseconds> expected = {1s, 2s, 4s, 8s, 16s, 32s, 60s};
  expected.resize(14, 60s);
  EXPECT_EQ(fake_.sleeps, expected);
  auto w = warnings();
  ASSERT_EQ(w.size(), 14u);
  EXPECT_EQ(w[0], "download " + url_ + " interrupted at 0 bytes (network error: GET " + url_ +
                      ": server returned HTTP 503 Service Unavailable); retry 1/15 after 1s");
  EXPECT_THAT(w[6], HasSubstr("retry 7/15 after 60s"));
  EXPECT_THAT(w[13], HasSubstr("retry 14/15 after 60s"));
}

// With 3 failures, sleeps of 1, 2 and 4 s come first. The fourth response drops after 300 bytes,
// but that progress resets the ladder, so the next sleep is 1s again and the resume succeeds. With
// 14 failures, the drop uses the 15th and last attempt, so the run fails with the drop's error.
TEST_F(DownloadTest, ProgressResetsTheLadderUnlessTheLimitWasReached) {
  struct Case {
    int failures_before;
    bool succeeds;
  };
  for (const Case c : {Case{3, true}, Case{14, false}}) {
    SCOPED_TRACE(c.failures_before);
    capture_.clear();
    fake_.sleeps.clear();
    // Both files are removed so each pass starts from 0 and the drop lands at exactly 300 bytes.
    fs::remove(part_);
    fs::remove(target_);
    server_->set_fault("/build.zip", {.fail_count = c.failures_before,
                                      .fail_status = 503,
                                      .drop_after_bytes = 300,
                                      .drop_count = 1});
    auto digest = run();
    auto w = warnings();
    if (c.succeeds) {
      ASSERT_TRUE(digest) << digest.error().display();
      EXPECT_EQ(*digest, sha256_of(body_));
      EXPECT_THAT(fake_.sleeps, ElementsAre(1s, 2s, 4s, 1s));
      ASSERT_EQ(w.size(), 4u);
      EXPECT_THAT(w[2], HasSubstr("retry 3/15 after 4s"));
      EXPECT_THAT(w[3], StartsWith("download " + url_ + " interrupted at 300 bytes"));
      EXPECT_THAT(w[3], HasSubstr("retry 1/15 after 1s"));
    } else {
      ASSERT_FALSE(digest);
      EXPECT_THAT(digest.error().display(), HasSubstr("transfer closed with"));
      EXPECT_EQ(w.size(), 14u);
      // Even a failed run leaves the bytes it gained in .part.
      EXPECT_EQ(fs::file_size(part_), 300u);  // the bytes gained stay for the next run
    }
  }
}

// 404 and 403 end after one request. 429 and 503 fail twice and then succeed on the third request.
TEST_F(DownloadTest, ClientErrorsEndAtOnceThrottlingErrorsAreRetried) {
  struct Case {
    int status;
    bool retried;
  };
  for (const Case c : {Case{404, false}, Case{403, false}, Case{429, true}, Case{503, true}}) {
    SCOPED_TRACE(c.status);
    // Request counts are reset so requests() covers only this pass.
    server_->clear_requests();
    fs::remove(target_);
    server_->set_fault("/build.zip", {.fail_count = 2, .fail_status = c.status});
    auto digest = run();
    EXPECT_EQ(digest.has_value(), c.retried);
    EXPECT_EQ(requests(), c.retried ? 3u : 1u);
    if (!c.retried) {
      // The failure text must carry the status_text of the status that ended it.
      EXPECT_THAT(digest.error().display(), HasSubstr(status_text(c.status)));
    }
  }
}

// A finished target alone becomes the .part and resumes from 1000. A target beside a .part is
// removed as stale. A .tmp alone is adopted as the .part. A .tmp beside a .part is left in place
// without an info line. Every case ends with one resume line naming the .part.
TEST_F(DownloadTest, LeftoversAreAdopted) {
  struct Case {
    std::string name;
    std::optional<std::string> target, part, tmp;
    std::vector<std::string> infos;  // with {T}, {P} and {M} for the three paths
    std::uint64_t resumed_from;
    bool tmp_stays;
  };
  const std::string half = body_.substr(0, 500);
  const std::vector<Case> cases = {
      {"target only",
       body_,
       std::nullopt,
       std::nullopt,
       {"adopting leftover {T} as {P}"},
       1000,
       false},
      {"target and part",
       std::string(50, 'z'),
       half,
       std::nullopt,
       {"removing stale {T} in favor of {P}"},
       500,
       false},
      {"tmp only", std::nullopt, std::nullopt, half, {"adopting leftover {M} as {P}"}, 500, false},
      {"tmp and part", std::nullopt, half, std::string(70, 'z'), {}, 500, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.clear();
    // All three names are cleared first, so each case sees only the leftovers it writes.
    for (const auto& p : {target_, part_, tmp_})
      fs::remove(p);
    if (c.target)
      write_file(target_, *c.target);
    if (c.part)
      write_file(part_, *c.part);
    if (c.tmp)
      write_file(tmp_, *c.tmp);
    auto digest = run();
    ASSERT_TRUE(digest) << digest.error().display();
    EXPECT_EQ(*digest, sha256_of(body_));
    EXPECT_EQ(read_file(target_), body_);
    EXPECT_EQ(fs::exists(tmp_), c.tmp_stays);
    std::vector<std::string> expected;
    for (std::string line : c.infos) {
      // Replaces the first occurrence of each placeholder with its path. 3 is the length of "{T}",
      // "{P}" and "{M}".
      for (auto [name, path] : {std::pair{"{T}", target_}, {"{P}", part_}, {"{M}", tmp_}}) {
        if (auto at = line.find(name); at != std::string::npos) {
          line.replace(at, 3, path.string());
        }
      }
      expected.push_back(line);
    }
    expected.push_back("resuming " + url_ + " from " + std::to_string(c.resumed_from) +
                       " bytes on disk (" + part_.string() + ")");
    EXPECT_EQ(infos(), expected);
  }
}

// The bytes on disk are continued only from the file they came from: the validator of the
// response that began them goes back as If-Range, and the length it announced must come back in
// Content-Range. A file republished under the same URL in between is fetched whole, never
// spliced onto the old one's first bytes, wherever the first response named it by a validator
// that may go in If-Range. A weak ETag, or a Last-Modified from the second of the response, is no
// such validator: the resume then asks with Range alone, and only the length can tell files apart
// (the digest that the caller checks decides the rest).
TEST_F(DownloadTest, OnlyTheSameRemoteFileIsResumed) {
  // The record file kept beside the target, holding the validator and total that read_remote_file
  // returns.
  const fs::path kept = validator_path(target_);
  // The file the server answers from. The test moves its modification time to steer Last-Modified.
  const fs::path served = dir_ / "www" / "build.zip";
  // 1000 bytes, as long as body_, so its length alone cannot tell it from the old file.
  const std::string same_size = pattern(1500).substr(500);
  const std::string longer = pattern(1700).substr(200);
  // The first run loses the connection after 400 bytes, leaving a .part and a kept record behind.
  const studio::Fault drop{.drop_after_bytes = 400, .drop_count = 1};
  const std::string restarted = "download " + url_ + ": server ignored Range; restarting from 0";
  // Each closure copies its bytes and sets the new file's time 20s later. A republished file then
  // gets a different, still strong, Last-Modified.
  auto republish = [&](const std::string& bytes) {
    return [&, bytes] {
      serve("/build.zip", bytes);
      // Later than the old file, as a studio's upload would be: Last-Modified has whole seconds.
      fs::last_write_time(served, fs::last_write_time(served) + 20s);
    };
  };
  struct Case {
    std::string name;
    studio::Fault first, second;
    std::function<void()> between;
    bool if_range;  // the kept validator is sent; otherwise no If-Range at all
    std::vector<std::string> warnings;
    std::string result;
    std::size_t requests;  // of the second run
  };
  // The same-second case shows what Range alone cannot catch: the result splices the old file's
  // first 400 bytes onto the new one's rest. In the case where If-Range is ignored, a second
  // request follows the length mismatch. In the untrusted-record case, Range is not even sent.
  const std::vector<Case> cases = {
      {"strong ETag, same file", drop, {}, [] {}, true, {}, body_, 1},
      {"strong ETag, republished", drop, {}, republish(same_size), true, {restarted}, same_size, 1},
      {"weak ETag: no If-Range, not even the strong Last-Modified beside it",
       {.drop_after_bytes = 400, .drop_count = 1, .weak_etag = true},
       {.weak_etag = true},
       [] {},
       false,
       {},
       body_,
       1},
      {"no ETag: a strong Last-Modified",
       {.drop_after_bytes = 400, .drop_count = 1, .no_etag = true},
       {.no_etag = true},
       [] {},
       true,
       {},
       body_,
       1},
      {"no ETag, a strong Last-Modified, republished",
       {.drop_after_bytes = 400, .drop_count = 1, .no_etag = true},
       {.no_etag = true},
       republish(same_size),
       true,
       {restarted},
       same_size,
       1},
      {"no ETag, a Last-Modified of the response's second, republished in that second",
       {.drop_after_bytes = 400, .drop_count = 1, .no_etag = true, .same_second_date = true},
       {.no_etag = true, .same_second_date = true},
       [&] { serve("/build.zip", same_size); },
       false,
       {},
       body_.substr(0, 400) + same_size.substr(400),
       1},
      {"no validator kept (an older launcher's .part)",
       drop,
       {},
       [&] { fs::remove(kept); },
       false,
       {},
       body_,
       1},
      {"a server that ignores If-Range sends another length",
       drop,
       {.ignore_if_range = true},
       republish(longer),
       true,
       {"download " + url_ + ": remote file changed (1000 -> 1500 bytes); restarting from 0"},
       longer,
       2},
      {"a kept validator that cannot be trusted",
       drop,
       {},
       [&] { write_file(kept, "validator \"x\"\ntotal 10"); },
       false,
       {"download " + url_ + ": " + kept.string() +
        " cannot be trusted (not in the form this launcher writes); restarting from 0"},
       body_,
       1},
      {"a finished target adopted again, republished",
       {},
       {},
       republish(same_size),
       true,
       {restarted},
       same_size,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each pass starts from no target, no .part and no record. It republishes body_ 20s in the
    // past, so its Last-Modified is strong unless the case says otherwise.
    for (const auto& p : {target_, part_, kept})
      fs::remove(p);
    serve("/build.zip", body_);
    // Published a while ago, so that its Last-Modified is a strong validator unless the case
    // says otherwise.
    fs::last_write_time(served, fs::last_write_time(served) - 20s);
    // One attempt only, so the first run stops at the dropped connection instead of resuming.
    policy_.max_attempts = 1;
    server_->set_fault("/build.zip", c.first);
    (void)run();
    // Both layers must hold: the read succeeded and a record exists, naming the 1000-byte total.
    auto first_kept = read_remote_file(kept);
    ASSERT_TRUE(first_kept && *first_kept);
    EXPECT_EQ((*first_kept)->total, body_.size());
    // A validator is recorded unless the ETag is weak or the date falls in the response's own
    // second. Without an ETag, it is the bare date, so the empty prefix only checks that one
    // exists.
    const bool offered = !c.first.weak_etag && !c.first.same_second_date;
    ASSERT_EQ((*first_kept)->validator.has_value(), offered);
    if (offered) {
      EXPECT_THAT(*(*first_kept)->validator, StartsWith(c.first.no_etag ? "" : "\""));
    }
    // Copied before between() may rewrite or remove the record file.
    const std::optional<std::string> validator = (*first_kept)->validator;
    c.between();

    capture_.clear();
    server_->clear_requests();
    server_->set_fault("/build.zip", c.second);
    auto digest = run();
    ASSERT_TRUE(digest) << digest.error().display();
    EXPECT_EQ(*digest, sha256_of(c.result));
    EXPECT_EQ(read_file(target_), c.result);
    EXPECT_EQ(warnings(), c.warnings);
    const auto sent = server_->requests_for("/build.zip");
    ASSERT_EQ(sent.size(), c.requests);
    // Bytes whose origin cannot be trusted are not even asked to be continued.
    EXPECT_EQ(sent[0].header("Range").has_value(),
              !c.name.starts_with("a kept validator that cannot be trusted"));
    // If-Range carries the first run's validator exactly when the case expects it, and is absent
    // otherwise.
    EXPECT_EQ(sent[0].header("If-Range"), c.if_range ? validator : std::nullopt);
    // What is kept now describes the bytes at the target, for the next adoption; bytes of
    // unknown origin that were resumed stay without.
    auto now_kept = read_remote_file(kept);
    ASSERT_TRUE(now_kept);
    // The record is rewritten for the finished target with its length, except when resumed bytes
    // had no record to begin with.
    const bool unknown_origin = c.name.starts_with("no validator kept");
    ASSERT_EQ(now_kept->has_value(), !unknown_origin);
    if (!unknown_origin) {
      EXPECT_EQ((*now_kept)->total, c.result.size());
    }
  }
}

// A quoted strong ETag wins. A weak, unquoted or malformed ETag, including one with an inner quote
// or CR LF, gives nothing and also blocks the date. Without an ETag, Last-Modified goes only when
// the Date is at least one second later and both parse. The same time, or one second earlier,
// gives nothing.
TEST(Validators, AStrongETagElseAStrongLastModifiedOfAResponseWithoutETag) {
  const std::optional<std::string_view> none;
  const std::string modified = "Wed, 16 Dec 2026 15:00:00 GMT";
  struct Case {
    std::optional<std::string_view> etag, last_modified, date, validator;
  };
  const Case cases[] = {
      {"\"5f2a-1d4c0\"", modified, "Wed, 16 Dec 2026 15:00:00 GMT", "\"5f2a-1d4c0\""},
      {"\"5f2a-1d4c0\"", none, none, "\"5f2a-1d4c0\""},
      // An ETag that may not go in If-Range keeps the date out too: the server has a tag.
      {"W/\"5f2a\"", modified, "Thu, 17 Dec 2026 15:00:00 GMT", none},
      {"5f2a", modified, "Thu, 17 Dec 2026 15:00:00 GMT", none},  // unquoted: no entity tag
      {"\"a\"b\"", none, none, none},
      {"\"a\r\nX-Evil: 1\"", none, none, none},
      // Without an ETag a date goes only when it is at least a second older than the response.
      {none, modified, "Wed, 16 Dec 2026 15:00:01 GMT", modified},
      {none, modified, "Wed, 16 Dec 2026 15:00:00 GMT", none},
      {none, modified, "Wed, 16 Dec 2026 14:59:59 GMT", none},
      {none, modified, none, none},
      {none, modified, "soon", none},
      {none, "yesterday", "Wed, 16 Dec 2026 15:00:01 GMT", none},
      // The obsolete forms a server may still send are read too.
      {none, "Wednesday, 16-Dec-26 15:00:00 GMT", "Wed Dec 16 15:00:01 2026",
       "Wednesday, 16-Dec-26 15:00:00 GMT"},
      {none, "Wed\r\nX-Evil: 1", "Thu, 17 Dec 2026 15:00:00 GMT", none},
      {none, "", "Thu, 17 Dec 2026 15:00:00 GMT", none},
      {none, none, "Thu, 17 Dec 2026 15:00:00 GMT", none},
  };
  // All three inputs are printed, since the outcome depends on how they combine.
  for (const auto& c : cases) {
    EXPECT_EQ(validator_of(c.etag, c.last_modified, c.date), c.validator)
        << c.etag.value_or("<no ETag>") << " | " << c.last_modified.value_or("<no date>") << " | "
        << c.date.value_or("<no Date>");
  }
}

// Every name the download writes under may find something planted there that is no regular file:
// it is removed, the link itself and never what it leads to, and the download goes on.
TEST_F(DownloadTest, AnEntryThatIsNoRegularFileUnderADownloadNameIsRemoved) {
  // A file outside the download names that planted links lead to; its 5000 bytes must survive
  // every pass.
  const fs::path victim = dir_ / "player" / "notes.txt";
  const std::string victims_bytes(5000, 'v');
  struct Kind {
    std::string name;
    std::function<void(const fs::path&)> plant;
  };
  const Kind kinds[] = {
      {"link to a file", [&](const fs::path& p) { fs::create_symlink(victim, p); }},
      {"dangling link", [&](const fs::path& p) { fs::create_symlink(dir_ / "nowhere", p); }},
      {"folder with entries",
       [&](const fs::path& p) {
         write_file(p / "inner" / "file", "x");
         fs::create_symlink(victim, p / "link");
       }},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  // Each suffix names one entry the download writes at or beside the target, and every kind of
  // plant is tried under each.
  for (const std::string suffix : {".part", "", ".tmp", ".validator"}) {
    for (const auto& kind : kinds) {
      SCOPED_TRACE(suffix + " " + kind.name);
      // remove_all, because the previous pass may have planted a folder here.
      for (const auto& p : {target_, part_, tmp_, validator_path(target_)})
        fs::remove_all(p);
      write_file(victim, victims_bytes);
      const fs::path planted = target_.string() + suffix;
      kind.plant(planted);
      capture_.clear();
      auto digest = run();
      ASSERT_TRUE(digest) << digest.error().display();
      EXPECT_EQ(read_file(target_), body_);
      EXPECT_EQ(read_file(victim), victims_bytes);
      // The dangling link's destination was never created by writing through the link.
      EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
      // Exactly one warning per pass, naming the planted path.
      EXPECT_THAT(warnings(), ElementsAre("removing " + planted.string() + ": not a regular file"));
    }
  }
  // A local copy writes the target itself.
  fs::remove(target_);
  fs::create_symlink(victim, target_);
  write_file(dir_ / "local.zip", body_);
  // No sink, and the default clock. The copy replaces the link at the target and leaves the file
  // it led to untouched.
  auto copied = copy_local_file(nullptr, dir_ / "local.zip", target_);
  ASSERT_TRUE(copied) << copied.error().display();
  EXPECT_EQ(read_file(target_), body_);
  EXPECT_EQ(read_file(victim), victims_bytes);
}

TEST_F(DownloadTest, LocalCopyHashesAndReportsProgress) {
  const std::string big = pattern(1024 * 1024 + 5);
  const fs::path source = dir_ / "local.zip";
  write_file(source, big);
  struct Case {
    std::chrono::milliseconds step;
    std::size_t throttled;
  };
  // A clock that stands still lets no throttled event through; one that moves 100 ms per reading
  // lets one through after every read.
  for (const Case c : {Case{0ms, 0}, Case{100ms, 5}}) {
    events_.clear();
    // The step stays set for later calls. clock_ref() rebuilds the clock each time over the same
    // moving t.
    fake_.step = c.step;
    auto digest = copy_local_file(
        [this](UpdateProgress p) { events_.push_back(std::get<Downloading>(p.value)); }, source,
        target_, fake_.clock_ref());
    ASSERT_TRUE(digest) << digest.error().display();
    EXPECT_EQ(*digest, sha256_of(big));
    EXPECT_EQ(read_file(target_), big);
    ASSERT_EQ(events_.size(), 2 + c.throttled);
    EXPECT_EQ(events_.front(), (Downloading{0, big.size()}));
    EXPECT_EQ(events_.back(), (Downloading{big.size(), big.size()}));
  }
  // The local copy leaves no .part beside the target.
  EXPECT_FALSE(fs::exists(part_));

  // Failures are named by their stage: opening a missing source, and creating the target in a
  // missing folder.
  auto missing = copy_local_file(nullptr, dir_ / "none.zip", target_);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().display(),
              StartsWith("open local archive (" + (dir_ / "none.zip").string()));
  auto no_folder = copy_local_file(nullptr, source, dir_ / "no" / "t.zip");
  ASSERT_FALSE(no_folder);
  EXPECT_THAT(no_folder.error().display(), StartsWith("create download ("));
}

TEST_F(DownloadTest, LocalCopyFromASourceWithoutSize) {
  // A FIFO has no size, so both events carry no total.
  const fs::path fifo = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading blocks until a writer opens it. The writer therefore runs on its
  // own thread and is joined after the copy returns.
  std::thread writer([&] { write_file(fifo, body_); });
  auto digest = copy_local_file(
      [this](UpdateProgress p) { events_.push_back(std::get<Downloading>(p.value)); }, fifo,
      target_);
  writer.join();
  ASSERT_TRUE(digest) << digest.error().display();
  EXPECT_EQ(*digest, sha256_of(body_));
  EXPECT_EQ(events_.front(), (Downloading{0, std::nullopt}));
  EXPECT_EQ(events_.back(), (Downloading{1000, std::nullopt}));
}

TEST_F(DownloadTest, DownloadFileTakesEitherKindOfLocation) {
  const fs::path source = dir_ / "local.zip";
  write_file(source, body_);
  auto client = HttpClient::create(std::nullopt);
  ASSERT_TRUE(client);
  // SourceLocation::parse accepts both a plain path and a URL, and download_file copies or
  // downloads accordingly. Both give the same digest.
  auto by_path = download_file(nullptr, *client, *SourceLocation::parse(source.string()), target_);
  ASSERT_TRUE(by_path) << by_path.error().display();
  EXPECT_EQ(*by_path, sha256_of(body_));
  // Removed between calls so the URL download starts with no target to adopt.
  fs::remove(target_);
  auto by_url = download_file(nullptr, *client, *SourceLocation::parse(url_), target_);
  ASSERT_TRUE(by_url) << by_url.error().display();
  EXPECT_EQ(*by_url, sha256_of(body_));
}

// Run in a child process by KilledDownloadResumes: downloads ZARN_CHILD_URL to
// ZARN_CHILD_TARGET. Does nothing in a normal test run.
TEST(DownloadChild, Run) {
  // Both variables are set only by the parent test, so an ordinary run skips this test.
  const char* u = std::getenv("ZARN_CHILD_URL");
  const char* t = std::getenv("ZARN_CHILD_TARGET");
  if (u == nullptr || t == nullptr)
    GTEST_SKIP() << "only run as a child process";
  auto client = HttpClient::create(std::nullopt);
  ASSERT_TRUE(client);
  // The parent passes 6291456 bytes, 6 MiB, which is below an 8 MiB stack.
  if (const char* margin = std::getenv("ZARN_CHILD_SPACE_LEFT")) {
    // Address space for a few buffers but not for a thread's 8 MiB stack: every thread the
    // engine tries to start fails.
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    // The first field of statm is the current virtual size in pages. Times the page size plus the
    // margin gives the address-space limit.
    statm >> pages;
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
                         std::stoull(margin);
    const rlimit rl{limit, limit};
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &rl), 0);
    // Proves the limit bites: starting a thread throws before the download is tried.
    ASSERT_THROW(std::thread([] {}).join(), std::system_error);
  }
  // The download must still finish with no helper threads available.
  auto digest = download_file(nullptr, *client, *SourceLocation::parse(u), t);
  ASSERT_TRUE(digest) << digest.error().display();
}

// A helper thread that cannot be started (too many threads, no memory for its stack) made the
// engine throw: the download now goes on without its helpers.
TEST_F(DownloadTest, ADownloadGoesOnWhenNoHelperThreadCanStart) {
#if defined(__SANITIZE_ADDRESS__)
  // Two checks because compilers signal AddressSanitizer either by macro or through __has_feature.
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
#endif
  const std::string big = pattern(3 * 1024 * 1024 + 5);
  serve("/big.zip", big);
  // Exit status 0 means the child's test passed. The parent then checks the target's bytes itself.
  const pid_t child = test_support::start_test_child(
      "DownloadChild.Run",
      {"ZARN_CHILD_URL=" + server_->url("/big.zip"), "ZARN_CHILD_TARGET=" + target_.string(),
       "ZARN_CHILD_SPACE_LEFT=6291456"});
  ASSERT_GE(child, 0);
  const int status = test_support::wait_for_child(child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(target_), big);
}

TEST_F(DownloadTest, KilledDownloadResumesInANewProcess) {
  const std::string big = pattern(4 * 1024 * 1024);
  serve("/big.zip", big);
  // 4 MiB in 64 KiB chunks with 20ms between them is 64 chunks, about 1.28 s. That leaves time to
  // see 1 MiB on disk before the end.
  server_->set_fault("/big.zip", {.slow_chunk = 64 * 1024, .slow_delay = 20ms});
  const std::string u = server_->url("/big.zip");

  const pid_t child = test_support::start_test_child(
      "DownloadChild.Run", {"ZARN_CHILD_URL=" + u, "ZARN_CHILD_TARGET=" + target_.string()});
  ASSERT_GE(child, 0);
  // Kill it once a good part of the file is on disk.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  // The error_code form, because the .part may not exist yet when polling starts.
  std::error_code ec;
  for (;;) {
    auto size = fs::file_size(part_, ec);
    if ((!ec && size >= 1024 * 1024) || std::chrono::steady_clock::now() > deadline)
      break;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(child, SIGKILL);
  const int status = test_support::wait_for_child(child);
  ASSERT_TRUE(WIFSIGNALED(status));
  // The kept size must be at least 1 MiB and short of the whole file. Otherwise the test shows no
  // resume.
  const auto kept = fs::file_size(part_);
  ASSERT_GE(kept, 1024u * 1024u);
  ASSERT_LT(kept, big.size());
  EXPECT_FALSE(fs::exists(target_));

  server_->clear_faults();
  // The in-process run resumes the same URL, and its first event must start at the bytes the
  // killed process left.
  url_ = u;
  auto digest = run();
  ASSERT_TRUE(digest) << digest.error().display();
  EXPECT_EQ(read_file(target_), big);
  EXPECT_EQ(events_.front().received, kept);

  const fs::path source = dir_ / "www" / "big.zip";
  // The digest is checked against sha256sum on the served file, independent of the test helper.
  // The first 64 characters of its line are the hex digest.
  std::string command = "sha256sum '" + source.string() + "'";
  FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[200] = {};
  ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
  ::pclose(p);
  EXPECT_EQ(*digest, std::string(line).substr(0, 64));
}

}  // namespace
}  // namespace zarn
