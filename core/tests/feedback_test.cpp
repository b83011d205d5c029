#include "core/feedback.hpp"

#include <gtest/gtest.h>

namespace zarn {
namespace {

TEST(AcceptFeedbackUrl, AcceptsOnlyHttpUrlsAsTheirNormalizedText) {
  const std::pair<std::optional<std::string_view>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\u3000", std::nullopt},
      {"D:\\feedback.json", std::nullopt},
      {"feedback", std::nullopt},
      {"ftp://example.org/api/feedback", std::nullopt},
      {"file:///srv/feedback", std::nullopt},
      {"http://exa mple.org/api", std::nullopt},
      {"https://example.org:0x50/", std::nullopt},
      {"  HTTPS://Play.Example.ORG  ", "https://play.example.org/"},
      {"Http://Example.org:80/Api/Feedback?x", "http://example.org/Api/Feedback?x"},
  };
  for (const auto& [candidate, expected] : cases) {
    SCOPED_TRACE(candidate ? std::string(*candidate) : "(absent)");
    EXPECT_EQ(accept_feedback_url(candidate), expected);
  }
}

}  // namespace
}  // namespace zarn
