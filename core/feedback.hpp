// Player feedback: the rule that decides which feedback URL the launcher posts to, the body of
// a post, and the post itself.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/config.hpp"
#include "core/error.hpp"
#include "core/http.hpp"

namespace zarn {

// Accepts a feedback URL candidate: it must be present, not blank, parse as a source location
// (SourceLocation::parse) and be an http or https URL. Returns the URL's normalized text (its
// serialization: scheme and host lowercased, an empty path written "/"), or nothing. Never fails
// and logs nothing; a pure function that any thread may call.
std::optional<std::string> accept_feedback_url(std::optional<std::string_view> candidate);

// The name of the platform this build runs on, as feedback posts report it: "linux".
inline constexpr std::string_view kFeedbackPlatform = "linux";

// The body of a feedback post.
struct FeedbackPayload {
  std::string text;  // the player's text, already trimmed
  std::string launcher_version;
  Channel channel;
  std::string platform;

  // The player's text as the running launcher sends it: its own version and platform.
  static FeedbackPayload from_player(std::string text, Channel channel);

  // {"text","launcherVersion","channel","platform"}, all strings, in exactly this order.
  nlohmann::ordered_json to_json() const;
};

// The most a reply to a feedback post may hold. The studio answers with a few bytes
// ({"ok":true}); 1 MiB is far above that and bounds what a wrong or hostile server can make the
// launcher hold.
inline constexpr std::size_t kMaxFeedbackReplyBytes = 1024 * 1024;

// How a post that counts as sent ended.
enum class FeedbackReceipt {
  judged,    // the reply was read whole and did not refuse the post
  too_long,  // the reply passed kMaxFeedbackReplyBytes and was left unread past that point
};

// Posts `payload` as compact JSON (Content-Type "application/json", the client's user agent, no
// Authorization header) to `url`, with a limit of 15 s over the whole exchange, the reply's body
// included, and judges the reply. Failures:
//   the Config errors of SourceLocation::parse, Config "pollFeedbackUrl must be an http(s) URL";
//   Network "POST {url}: {library text}" when the request or the reading of the body fails;
//   Network "POST {url}: server returned HTTP {status}" outside 200 to 299 (body not read);
//   Network "POST {url}: server returned {status} with ok:false" when the body is a JSON object
//   whose member "ok" is the boolean false.
// Any other body (not JSON, empty, "ok" true or of another type) is a success. So is a 2xx reply
// longer than kMaxFeedbackReplyBytes: the studio has taken the post by then, and calling it a
// failure would have the player send the same text again. Its reading stops at the limit (no
// byte is read when the announced length is over it) and the result says too_long, so that the
// caller can note it. {url} is the URL's serialization. Logs nothing; blocks the calling thread,
// which may be any thread.
Result<FeedbackReceipt> post_feedback(const HttpClient& client, std::string_view url,
                                      const FeedbackPayload& payload);

}  // namespace zarn
