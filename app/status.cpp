// Placeholder until the command's body lands: answers that it is not built yet.
#include "app/commands.hpp"

namespace zarn::app {

Result<nlohmann::ordered_json> get_status(const desktop::AppHandle&, AppState&) {
  return fail(LauncherError::launch("not built yet"));
}

}  // namespace zarn::app
