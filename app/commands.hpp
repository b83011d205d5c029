// The bodies of the launcher's commands. The dispatcher (dispatch.hpp) decodes the
// arguments, calls a body and answers the page with its value, or with the error's JSON form
// {"kind", "message"}. Its command table (dispatch.cpp) names each body's command and kind.
//
// An in-place body runs on the main thread while the event loop waits, so it must not block on
// the network or on other processes; it is the only kind that gets the credential store. A task
// body runs on a worker thread of its own, so a slow one never holds up another: it may block on
// the network, the disk and other processes, and it reaches the framework only through the
// handle, which turns inert once the window has closed and the application is gone.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "core/config.hpp"
#include "core/error.hpp"
#include "lib/desktop/application.hpp"
#include "lib/platform/credentials.hpp"

namespace zarn::app {

// Log target of the command handlers.
inline constexpr std::string_view kCommandsTarget = "zarn_launcher_lib::commands";

// The configuration in force (token included: the settings dialog shows it masked).
Result<LauncherConfig> get_config(AppState& state);

// Refused with UpdateInProgress while an update runs (even for an invalid configuration).
// Otherwise LauncherConfig::save to config_path; on success logs "saved config to {}" once,
// replaces the configuration in force and gives the saved configuration. A failed save changes
// neither the file's content nor the configuration in force and logs nothing. `store` keeps the
// token; the dispatcher passes the one setup used (setup.hpp, credential_store).
Result<LauncherConfig> save_config(AppState& state, LauncherConfig config,
                                   platform::CredentialStore& store);

// {"launcherVersion", "configPath", "configEnvVar", "tokenEnvVar", "tokenFromEnv", "platform"}.
// tokenFromEnv: the configuration has no github_token and ZARN_GITHUB_TOKEN is set (any value),
// looked up at each call.
Result<nlohmann::ordered_json> get_app_info(AppState& state);

// Opens the client folder with the system's default handler. Config "client folder does not
// exist yet: {}" when it is not a folder; Launch "could not open {}: {}" when the opener fails.
// Gives null.
Result<nlohmann::ordered_json> open_client_folder(const desktop::AppHandle& app, AppState& state);

// Starts the game; gives {"pid": n} (app/launch.cpp).
Result<nlohmann::ordered_json> launch_game(const desktop::AppHandle& app, AppState& state);

// The status report (app/status.cpp).
Result<nlohmann::ordered_json> get_status(const desktop::AppHandle& app, AppState& state);
// Installs or updates the game build, sending "update-progress" events (app/update.cpp).
Result<nlohmann::ordered_json> start_update(const desktop::AppHandle& app, AppState& state);
// Downloads and starts the launcher installer, sending "launcher-update-progress" events
// (app/self_update.cpp).
Result<nlohmann::ordered_json> start_launcher_update(const desktop::AppHandle& app,
                                                     AppState& state);
// Posts the player's feedback (app/feedback.cpp).
Result<nlohmann::ordered_json> submit_feedback(const desktop::AppHandle& app, AppState& state,
                                               std::string text);

}  // namespace zarn::app
