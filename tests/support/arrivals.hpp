// The one waiting queue of the tests: things that arrive from other threads (answers, events),
// kept in order, with a bounded wait for the n-th.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace test_support {

template <typename T>
class Arrivals {
 public:
  void add(T item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    changed_.notify_all();
  }
  // The n-th item (1-based), waiting up to ten seconds for it: long enough for a task thread
  // under the sanitizers on a busy machine, short enough that a lost answer fails the test.
  std::optional<T> wait(std::size_t n = 1) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return items_.size() >= n; });
    if (items_.size() < n)
      return std::nullopt;
    return items_[n - 1];
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<T> items_;
};

}  // namespace test_support
