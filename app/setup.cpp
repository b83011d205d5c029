/*
 * Chooses where the launcher's configuration file lives and stores the loaded configuration as the
 * shared AppState. current_path_inputs reads the environment and /proc/self/exe,
 * resolve_config_path turns those inputs into one path, and load_or_create_config reads that file
 * or writes defaults to it. setup runs them in that order, taking the credential store from the
 * framework's state store.
 */
#include "app/setup.hpp"

#include <cstdlib>
#include <system_error>

#include "core/log.hpp"
#include "core/text.hpp"

namespace zarn::app {

namespace fs = std::filesystem;

namespace {

// Unset and empty values both count as absent; unlike the log folder lookup, the value need not be
// absolute here.
std::optional<fs::path> env_folder(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return fs::path(value);
}

}  // namespace

ConfigPathInputs current_path_inputs() {
  ConfigPathInputs in;
  if (const char* value = std::getenv(kConfigEnvVar); value != nullptr) {
    in.env_value = value;
  }
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && !exe.empty()) {
    in.executable = std::move(exe);
  }
  // A relative XDG_CONFIG_HOME is ignored, e.g. XDG_CONFIG_HOME=cfg with HOME=/home/u gives
  // /home/u/.config; HOME itself is not checked for being absolute.
  if (auto xdg = env_folder("XDG_CONFIG_HOME"); xdg && xdg->is_absolute()) {
    in.user_config_dir = *xdg;
  } else if (auto home = env_folder("HOME")) {
    in.user_config_dir = *home / ".config";
  }
  return in;
}

fs::path resolve_config_path(const ConfigPathInputs& inputs) {
  if (inputs.env_value && !inputs.env_value->empty()) {
    return fs::path(*inputs.env_value);
  }
  // For executable /opt/z/launcher this checks /opt/z/launcher.toml; a check that errors counts as
  // no file and falls through.
  if (inputs.executable && inputs.executable->has_parent_path()) {
    fs::path beside = inputs.executable->parent_path() / "launcher.toml";
    std::error_code ec;
    if (fs::is_regular_file(beside, ec)) {
      return beside;
    }
  }
  if (inputs.user_config_dir) {
    return *inputs.user_config_dir / kAppIdentifier / "launcher.toml";
  }
  // With nothing to go on the path is relative, so config_base gives an empty path.
  return fs::path("launcher.toml");
}

fs::path config_base(const fs::path& config_path) {
  return config_path.parent_path();
}

LauncherConfig load_or_create_config(const fs::path& path, platform::CredentialStore& store) {
  // "Exists" means its metadata can be read, whatever it is; anything else gets the defaults.
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  // A status error, such as a denied parent folder, counts as not existing, so the defaults are
  // written and a failed write is logged below.
  const bool exists = !ec && st.type() != fs::file_type::not_found;
  Result<LauncherConfig> loaded = [&]() -> Result<LauncherConfig> {
    if (exists) {
      return LauncherConfig::load(path, store);
    }
    LauncherConfig defaults = LauncherConfig::defaults();
    ZARN_TRY(defaults.save(path, store));
    return defaults;
  }();
  LauncherConfig config;
  if (loaded) {
    config = std::move(*loaded);
  } else {
    log::error(kSetupTarget, "could not load {}: {}; using defaults", text::display_path(path),
               loaded.error().display());
  }
  log::info(kSetupTarget, "config: {} (channel {}, client {})", text::display_path(path),
            config.channel.display(), text::display_path(config.client_dir(config_base(path))));
  return config;
}

std::shared_ptr<platform::CredentialStore> credential_store(desktop::Application& app) {
  if (auto store = app.state<platform::CredentialStore>()) {
    return store;
  }
  // Stored first and read back, so the caller gets the instance the state store holds.
  app.manage_shared(std::shared_ptr<platform::CredentialStore>(make_credential_store()));
  return app.state<platform::CredentialStore>();
}

void setup(desktop::Application& app, const ConfigPathInputs& inputs) {
  fs::path path = resolve_config_path(inputs);
  LauncherConfig config = load_or_create_config(path, *credential_store(app));
  app.manage_shared(std::make_shared<AppState>(std::move(path), std::move(config)));
}

void setup(desktop::Application& app) {
  log::info(kSetupTarget, "paint: {}", app.paint_path().summary());
  setup(app, current_path_inputs());
}

}  // namespace zarn::app
