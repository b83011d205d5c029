// Start-up of the launcher: where launcher.toml is, loading or creating it, and the one AppState.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/state.hpp"
#include "core/config.hpp"
#include "lib/desktop/application.hpp"
#include "lib/platform/credentials.hpp"

namespace zarn::app {

// Names the configuration file when set and not empty.
inline constexpr const char* kConfigEnvVar = "ZARN_LAUNCHER_CONFIG";
// Supplies the GitHub token when the configuration holds none.
inline constexpr const char* kTokenEnvVar = "ZARN_GITHUB_TOKEN";
// Names the per-user configuration and log folders.
inline constexpr const char* kAppIdentifier = "duv.udizadazerari.videviradize";
// Log target of start-up.
inline constexpr std::string_view kSetupTarget = "zarn_launcher_lib";

// What the choice of the configuration path depends on, gathered by current_path_inputs() in
// the shipped program and given directly by tests.
struct ConfigPathInputs {
  std::optional<std::string> env_value;                  // ZARN_LAUNCHER_CONFIG, when set
  std::optional<std::filesystem::path> executable;       // the running executable, when known
  std::optional<std::filesystem::path> user_config_dir;  // $XDG_CONFIG_HOME or ~/.config
};

// The inputs of this process: the variable, /proc/self/exe and the per-user folder.
ConfigPathInputs current_path_inputs();

// The first rule that applies: the variable's value as given (when not empty); launcher.toml
// beside the executable when that is a file (links followed); launcher.toml in the per-user
// folder joined with the application identifier; the relative path "launcher.toml".
std::filesystem::path resolve_config_path(const ConfigPathInputs& inputs);

// Loads the file when its metadata can be read, else writes the defaults there. A failure logs
// the Error line "could not load {}: {}; using defaults" and gives the defaults; the file is then
// left as it is. Then logs the Info line "config: {} (channel {}, client {})". Never fails.
LauncherConfig load_or_create_config(const std::filesystem::path& path,
                                     platform::CredentialStore& store);

// The set-up hook: chooses the path, loads or creates the configuration and stores the one
// AppState (the store keeps an earlier one). The GitHub token's credential store is the one in
// the state store, put there first when there is none (the user's own); save_config uses the
// same one. Main thread, once; never fails.
void setup(desktop::Application& app);
void setup(desktop::Application& app, const ConfigPathInputs& inputs);

// The credential store that setup and save_config use: the one in the state store, the user's
// own when none was put there.
std::shared_ptr<platform::CredentialStore> credential_store(desktop::Application& app);

// The parent folder of the configuration path, against which a relative client_path resolves.
std::filesystem::path config_base(const std::filesystem::path& config_path);

}  // namespace zarn::app
