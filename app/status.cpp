#include <utility>

#include "app/commands.hpp"
#include "app/setup.hpp"
#include "core/status.hpp"

namespace zarn::app {

Result<nlohmann::ordered_json> get_status(const desktop::AppHandle&, AppState& state) {
  // The report works on its own copy, so a save_config that lands meanwhile counts from the next
  // report on, and no lock is held while the manifest is fetched.
  LauncherStatus status = collect_status(state.config(), config_base(state.config_path));
  // Stored on every report, before the reply: one whose manifest failed clears the flag too.
  state.launcher_update_required.store(status.launcher_update.has_value());
  nlohmann::ordered_json reply = status.serialize();
  // A page loaded again while the game runs has not seen the launch; read last, so that a game
  // that ended during the report counts as ended.
  reply["gameRunning"] = state.game_started.load();
  return reply;
}

}  // namespace zarn::app
