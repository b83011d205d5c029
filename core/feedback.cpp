#include "core/feedback.hpp"

#include <chrono>

#include <fmt/format.h>

#include "core/source.hpp"
#include "core/text.hpp"
#include "core/version.hpp"

namespace zarn {

namespace {

// The whole exchange, reply body included: a studio that accepts the connection and never
// answers must not keep the player's send button busy.
constexpr std::chrono::milliseconds kFeedbackTimeout{15'000};

// True only for a JSON object whose member "ok" is the boolean false; a reply that is no JSON
// at all, or says "ok" in any other way, is taken as received.
bool says_not_ok(const std::string& body) {
  const auto reply = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (reply.is_discarded() || !reply.is_object())
    return false;
  const auto ok = reply.find("ok");
  return ok != reply.end() && ok->is_boolean() && !ok->get<bool>();
}

}  // namespace

std::optional<std::string> accept_feedback_url(std::optional<std::string_view> candidate) {
  if (!candidate)
    return std::nullopt;
  const std::string_view trimmed = text::trim(*candidate);
  if (trimmed.empty())
    return std::nullopt;
  const auto location = SourceLocation::parse(trimmed);
  if (!location)
    return std::nullopt;
  const url::Url* u = location->url();
  if (u == nullptr || (u->scheme() != "http" && u->scheme() != "https"))
    return std::nullopt;
  return u->href();
}

FeedbackPayload FeedbackPayload::from_player(std::string text, Channel channel) {
  return FeedbackPayload{std::move(text), std::string(kLauncherVersion), channel,
                         std::string(kFeedbackPlatform)};
}

nlohmann::ordered_json FeedbackPayload::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["text"] = text;
  j["launcherVersion"] = launcher_version;
  j["channel"] = std::string(channel.display());
  j["platform"] = platform;
  return j;
}

Result<FeedbackReceipt> post_feedback(const HttpClient& client, std::string_view url,
                                      const FeedbackPayload& payload) {
  const SourceLocation location = ZARN_TRY(SourceLocation::parse(url));
  const url::Url* target = location.url();
  if (target == nullptr || (target->scheme() != "http" && target->scheme() != "https"))
    return fail(LauncherError::config("pollFeedbackUrl must be an http(s) URL"));
  const std::string shown = target->href();

  std::string body;
  try {
    body = payload.to_json().dump();
  } catch (const nlohmann::json::exception& e) {
    // Only a text that is not UTF-8 gets here; the command hands over checked text.
    return fail(LauncherError::config(fmt::format("serialize feedback: {}", e.what())));
  }
  HttpRequest request{.method = "POST",
                      .url = target->href_without_fragment(),
                      .headers = {{"Content-Type", "application/json"}},
                      .body = std::move(body),
                      .timeout = kFeedbackTimeout};
  auto response = client.send(request);
  if (!response)
    return fail(LauncherError::network(fmt::format("POST {}: {}", shown, response.error())));
  const long status = response->status();
  if (status < 200 || status > 299) {
    return fail(LauncherError::network(
        fmt::format("POST {}: server returned HTTP {}", shown, status_text(status))));
  }
  // Dropping the response on return stops a reply that passed the limit.
  auto reply = response->read_to_end(kMaxFeedbackReplyBytes);
  if (!reply && reply.error().too_large)
    return FeedbackReceipt::too_long;
  if (!reply)
    return fail(LauncherError::network(fmt::format("POST {}: {}", shown, reply.error().text)));
  if (says_not_ok(*reply)) {
    return fail(LauncherError::network(
        fmt::format("POST {}: server returned {} with ok:false", shown, status_text(status))));
  }
  return FeedbackReceipt::judged;
}

}  // namespace zarn
