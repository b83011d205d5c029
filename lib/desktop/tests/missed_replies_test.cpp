// The answers a page did not live to receive, kept for the page after it. No display is needed:
// the record never touches WebKit's reply, it only tells whether one is still held, and the
// tests play WebKit's part by handing each answer over as the main loop would.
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
  // page.take_reply {id} of the current page. Its answer lands in seen_ as soon as it is given;
  // hand_over then plays the main loop's turn that hands it to the page.
  std::shared_ptr<ReplyState> take(std::uint64_t id) {
    auto state = std::make_shared<ReplyState>();
    state->command = "page.take_reply";
    state->sink = [this](std::string e) { seen_.push_back(std::move(e)); };
    Reply reply(state);
    EXPECT_TRUE(record_->take(id, reply));
    return state;
  }
  // The answer of `state` as the main loop hands it over: true when it goes to the page.
  bool hand_over(const ReplyState& state, std::string envelope) {
    return record_->handing_over(state, envelope);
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

  take(record_->missed[0].id);
  record_->page_gone();
  EXPECT_EQ(seen_, std::vector<std::string>{kDropped}) << "the gone page's wait ends";
  ASSERT_EQ(record_->missed.size(), 1u);

  EXPECT_FALSE(hand_over(*update, kFailed));
  EXPECT_EQ(seen_.size(), 1u) << "no page waits";
  ASSERT_EQ(record_->missed.size(), 1u);
  EXPECT_EQ(record_->missed[0].envelope, kFailed);
  take(record_->missed[0].id);
  EXPECT_EQ(seen_.back(), kFailed) << "answered as the command would have been";
}

// A page that takes an answer and goes before the answer has been handed to it passes it on, as
// a page that goes while it waits for its own command does: whether the answer came while it
// waited or had been kept already.
TEST_F(MissedRepliesTest, APageThatGoesWhileTakingAnAnswerLeavesItForTheNext) {
  for (const bool came_while_waiting : {true, false}) {
    SCOPED_TRACE(came_while_waiting ? "came while the page waited" : "kept when the page asked");
    record_ = std::make_shared<MissedReplies>();
    seen_.clear();
    std::shared_ptr<ReplyState> update = sent("start_update");
    record_->page_gone();
    const std::uint64_t id = record_->missed[0].id;
    if (!came_while_waiting) {
      EXPECT_FALSE(hand_over(*update, kFailed));
    }
    std::shared_ptr<ReplyState> second = take(id);
    if (came_while_waiting) {
      EXPECT_FALSE(hand_over(*update, kFailed));
    }
    EXPECT_EQ(seen_, std::vector<std::string>{kFailed}) << "given to the second page's take";

    record_->page_gone();  // before the main loop handed it over
    EXPECT_FALSE(hand_over(*second, kFailed)) << "its page is gone";
    ASSERT_EQ(record_->missed.size(), 1u);
    EXPECT_EQ(record_->missed[0].id, id);
    EXPECT_EQ(record_->missed[0].envelope, kFailed);

    std::shared_ptr<ReplyState> third = take(id);
    EXPECT_EQ(seen_.back(), kFailed);
    EXPECT_EQ(record_->missed.size(), 1u) << "kept until it reaches the third page";
    EXPECT_TRUE(hand_over(*third, kFailed));
    EXPECT_TRUE(record_->missed.empty()) << "received";
  }
}

TEST_F(MissedRepliesTest, AWaitingPageGetsTheAnswerAtOnce) {
  std::shared_ptr<ReplyState> update = sent("start_launcher_update");
  record_->page_gone();
  std::shared_ptr<ReplyState> taker = take(record_->missed[0].id);
  EXPECT_FALSE(hand_over(*update, R"({"ok":true,"value":null})"));
  EXPECT_EQ(seen_, std::vector<std::string>{R"({"ok":true,"value":null})"});
  EXPECT_TRUE(hand_over(*taker, seen_.back()));
  EXPECT_TRUE(record_->missed.empty());
  Reply late;
  EXPECT_FALSE(record_->take(1, late)) << "no longer there to take";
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
    EXPECT_FALSE(hand_over(*check, R"({"ok":true,"value":{}})"));
  ASSERT_EQ(record_->missed.size(), 17u);
  EXPECT_EQ(record_->missed.front().command, "start_update");
  EXPECT_FALSE(record_->missed.front().envelope);
  EXPECT_EQ(record_->missed.back().id, 21u);
}

}  // namespace
}  // namespace desktop
