#include "app/state.hpp"

namespace zarn::app {

LauncherConfig AppState::config() const {
  std::lock_guard lock(config_mutex_);
  return config_.clone();
}

void AppState::set_config(LauncherConfig next) {
  // The old value is destroyed outside the lock: nothing but the swap happens under it.
  {
    std::lock_guard lock(config_mutex_);
    std::swap(config_, next);
  }
}

}  // namespace zarn::app
