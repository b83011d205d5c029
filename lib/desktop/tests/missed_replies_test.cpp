// The answers a page did not live to receive, kept for the page after it. No display is needed:
// the record never touches WebKit's reply, it only tells whether one is still held.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/desktop/application_linux.hpp"

namespace desktop {
namespace {

using detail::MissedReplies;
using detail::ReplyState;

const std::string kDropped =
    R"({"ok":false,"error":"command page.take_reply was dropped without a reply"})";
const std::string kFailed =
    R"({"ok":false,"error":{"kind":"checksum","message":"checksum mismatch"}})";

class MissedRepliesTest : public ::testing::Test {
 protected:
  // A command the current page sent, still waiting for its answer.
  std::shared_ptr<ReplyState> sent(std::string command) {
    auto state = std::make_shared<ReplyState>();
    state->command = std::move(command);
    state->reply =
        reinterpret_cast<WebKitScriptMessageReply*>(&webkit_stand_in_);  // held, never used
    record_->sent(state);
    return state;
  }
  Reply waiter() {
    return Reply::to_sink("page.take_reply",
                          [this](std::string e) { seen_.push_back(std::move(e)); });
  }

  int webkit_stand_in_ = 0;
  std::shared_ptr<MissedReplies> record_ = std::make_shared<MissedReplies>();
  std::vector<std::string> seen_;
};

// A page goes while an update runs; the page after it waits and goes too; the third takes the
// failure, which came while no page waited.
TEST_F(MissedRepliesTest, AnAnswerOutlivesThePagesThatWaitedForIt) {
  std::shared_ptr<ReplyState> update = sent("start_update");
  std::shared_ptr<ReplyState> status = sent("get_status");
  status->reply = nullptr;  // its answer reached the page
  const std::uint64_t first = record_->page;
  record_->page_gone();
  EXPECT_NE(update->page, record_->page) << "the answer now finds its page gone";
  ASSERT_EQ(record_->missed.size(), 1u);
  EXPECT_EQ(record_->missed[0].command, "start_update");
  EXPECT_EQ(update->page, first);

  record_->missed[0].waiter = waiter();
  record_->page_gone();
  EXPECT_EQ(seen_, std::vector<std::string>{kDropped}) << "the gone page's wait ends";
  ASSERT_EQ(record_->missed.size(), 1u);

  record_->arrived(*update, kFailed);
  ASSERT_EQ(record_->missed.size(), 1u);
  EXPECT_EQ(record_->missed[0].envelope, kFailed);
  Reply taker = waiter();
  detail::answer_with_envelope(taker, *record_->missed[0].envelope);
  EXPECT_EQ(seen_.back(), kFailed) << "answered as the command would have been";
}

TEST_F(MissedRepliesTest, AWaitingPageGetsTheAnswerAtOnce) {
  std::shared_ptr<ReplyState> update = sent("start_launcher_update");
  record_->page_gone();
  record_->missed[0].waiter = waiter();
  record_->arrived(*update, R"({"ok":true,"value":null})");
  EXPECT_EQ(seen_, std::vector<std::string>{R"({"ok":true,"value":null})"});
  EXPECT_TRUE(record_->missed.empty());
}

// Answers no page takes (status checks of pages that kept dying) do not pile up; one still to
// come is never given up.
TEST_F(MissedRepliesTest, OnlyTheNewestUntakenAnswersStay) {
  std::shared_ptr<ReplyState> update = sent("start_update");
  std::vector<std::shared_ptr<ReplyState>> checks;
  for (int i = 0; i < 20; ++i)
    checks.push_back(sent("get_status"));
  record_->page_gone();
  for (const auto& check : checks)
    record_->arrived(*check, R"({"ok":true,"value":{}})");
  ASSERT_EQ(record_->missed.size(), 17u);
  EXPECT_EQ(record_->missed.front().command, "start_update");
  EXPECT_FALSE(record_->missed.front().envelope);
  EXPECT_EQ(record_->missed.back().id, 21u);
}

}  // namespace
}  // namespace desktop
