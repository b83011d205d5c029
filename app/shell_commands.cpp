// The shell's own in-place commands: get_config, save_config, get_app_info, open_client_folder.
#include <cstdlib>
#include <system_error>

#include "app/commands.hpp"
#include "app/setup.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "lib/desktop/opener.hpp"

namespace zarn::app {

namespace fs = std::filesystem;

Result<LauncherConfig> get_config(AppState& state) {
  return state.config();
}

// Checks the update flag, then writes the file and credential store; a write failure returns
// through ZARN_TRY before set_config, so state and log stay unchanged.
Result<LauncherConfig> save_config(AppState& state, LauncherConfig config,
                                   platform::CredentialStore& store) {
  // Refused whatever the configuration holds: an update works on the file's folder.
  if (state.update_in_progress.load()) {
    return fail(LauncherError::update_in_progress());
  }
  ZARN_TRY(config.save(state.config_path, store));
  log::info(kCommandsTarget, "saved config to {}", text::display_path(state.config_path));
  // The state keeps a clone and the caller gets the decoded value back, so the reply matches what
  // get_config answers next.
  state.set_config(config.clone());
  return config;
}

Result<nlohmann::ordered_json> get_app_info(AppState& state) {
  const LauncherConfig config = state.config();
  // A configured token, even an empty string, wins; the variable counts once it is set, even to an
  // empty value.
  const bool token_from_env = !config.github_token && std::getenv(kTokenEnvVar) != nullptr;
  nlohmann::ordered_json info;
  // ordered_json keeps insertion order, so these lines fix the member order of the reply.
  info["launcherVersion"] = ZARN_LAUNCHER_VERSION;
  info["configPath"] = text::display_path(state.config_path);
  info["configEnvVar"] = kConfigEnvVar;
  info["tokenEnvVar"] = kTokenEnvVar;
  info["tokenFromEnv"] = token_from_env;
  info["platform"] = "linux";
  return info;
}

Result<nlohmann::ordered_json> open_client_folder(const desktop::AppHandle&, AppState& state) {
  const fs::path folder = state.config().client_dir(config_base(state.config_path));
  const std::string shown = text::display_path(folder);
  std::error_code ec;
  // A regular file at that path or a failing check both give this error.
  if (!fs::is_directory(folder, ec)) {
    return fail(LauncherError::config("client folder does not exist yet: " + shown));
  }
  if (desktop::Result<void> opened = desktop::open_path(folder); !opened) {
    return fail(LauncherError::launch("could not open " + shown + ": " + opened.error().message));
  }
  return nullptr;
}

}  // namespace zarn::app
