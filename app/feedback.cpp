/*
 * Checks the player's feedback text, chooses where to send it and posts it. The address is taken
 * from the fetched manifest when accept_feedback_url accepts it, then from the configuration, then
 * from the built-in default. Only a client that cannot be built, a rejected text or a failed POST
 * gives an error; an oversized reply still counts as sent.
 */
#include <utility>

#include <fmt/format.h>

#include "app/commands.hpp"
#include "core/feedback.hpp"
#include "core/log.hpp"
#include "core/manifest_fetch.hpp"
#include "core/text.hpp"

namespace zarn::app {

namespace {

constexpr std::size_t kMaxFeedbackCharacters = 4000;

}  // namespace

Result<nlohmann::ordered_json> submit_feedback(const desktop::AppHandle&, AppState& state,
                                               std::string text) {
  const std::string_view trimmed = text::trim(text);
  if (trimmed.empty())
    return fail(LauncherError::config("feedback is empty"));
  // Counted in code points on the trimmed text, so 4000 multi-byte characters pass even though
  // they are longer in bytes.
  if (text::count_code_points(trimmed) > kMaxFeedbackCharacters) {
    return fail(LauncherError::config(
        fmt::format("feedback must be at most {} characters", kMaxFeedbackCharacters)));
  }

  // Held by value, so a save_config meanwhile cannot change it under this call.
  const LauncherConfig config = state.config();
  // The manifest only offers a better address; without it the feedback still goes out, so a
  // failed fetch leaves no trace.
  const ChannelManifest fetched = ZARN_TRY(fetch_channel_manifest(config));
  const HttpClient& client = fetched.client;
  const Result<Manifest>& manifest = fetched.manifest;
  std::optional<std::string> url;
  if (manifest)
    url = accept_feedback_url(manifest->poll_feedback_url);
  if (!url)
    url = accept_feedback_url(config.poll_feedback_url);
  if (!url)
    url = LauncherConfig::default_feedback_url();

  log::info(kCommandsTarget, "submitting player feedback to {}", *url);
  const FeedbackPayload payload =
      FeedbackPayload::from_player(std::string(trimmed), config.channel);
  Result<FeedbackReceipt> sent = post_feedback(client, *url, payload);
  if (!sent) {
    log::warn(kCommandsTarget, "feedback POST failed: {}", sent.error().display());
    return fail(std::move(sent).error());
  }
  if (*sent == FeedbackReceipt::too_long) {
    log::warn(kCommandsTarget, "feedback reply is larger than {} bytes; counted as sent",
              kMaxFeedbackReplyBytes);
  }
  return nlohmann::ordered_json(nullptr);
}

}  // namespace zarn::app
