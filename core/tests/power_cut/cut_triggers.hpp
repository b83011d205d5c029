// Moments to cut the power at, seen from outside the code under test: the update itself has no
// hook for them, and none is added for the tests.
// - OpenWatcher: the n-th file opened inside a folder (fanotify permission events hold the
//   opening thread until the watcher answers, so the cut lands exactly before that open goes on);
// - RenameWatcher: a name moved into a folder (inotify; the cut follows the rename within
//   microseconds, while the update goes on);
// - Timer: a delay after the start.
// Each runs one thread from its construction to its destruction and calls `cut` at most once.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace power_cut {

// A thread that waits for `fd` to become readable and hands it to `on_readable`, until it is
// stopped. Owns `fd`.
class FdThread {
 public:
  FdThread() = default;
  FdThread(const FdThread&) = delete;
  FdThread& operator=(const FdThread&) = delete;
  ~FdThread() { stop(); }

  void start(int fd, std::function<void(int)> on_readable) {
    fd_ = fd;
    if (fd_ < 0 || ::pipe2(stop_pipe_, O_CLOEXEC) != 0)
      return;
    thread_ = std::thread([this, on_readable = std::move(on_readable)] {
      for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
          if (errno == EINTR)
            continue;
          return;
        }
        // Events first: on a busy machine the update can end, and stop this thread, before the
        // thread has seen the event it waited for; the cut then still comes, late.
        if (fds[0].revents != 0)
          on_readable(fd_);
        if (fds[1].revents != 0)
          return;
      }
    });
  }
  bool running() const { return thread_.joinable(); }

  void stop() {
    if (thread_.joinable()) {
      const char byte = 0;
      (void)!::write(stop_pipe_[1], &byte, 1);
      thread_.join();
    }
    close_fd(fd_);
    close_fd(stop_pipe_[0]);
    close_fd(stop_pipe_[1]);
  }

 private:
  static void close_fd(int& fd) {
    if (fd >= 0)
      ::close(fd);
    fd = -1;
  }

  int fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::thread thread_;
};

// Cuts when the `nth` regular file below `folder` is opened (counting from 1), on the mount
// `mount_root`, before the open returns. Names beginning with `ignored_prefix` do not count.
class OpenWatcher {
 public:
  OpenWatcher(const std::filesystem::path& mount_root, const std::filesystem::path& folder,
              std::uint64_t nth, std::string ignored_prefix, std::function<void()> cut)
      : prefix_(folder.string() + "/"),
        nth_(nth),
        ignored_(std::move(ignored_prefix)),
        cut_(std::move(cut)) {
    const int fd = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
    if (fd < 0)
      return;
    if (::fanotify_mark(fd, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_OPEN_PERM, AT_FDCWD,
                        mount_root.c_str()) != 0) {
      ::close(fd);
      return;
    }
    thread_.start(fd, [this](int fan) { answer(fan); });
  }
  bool watching() const { return thread_.running(); }
  std::uint64_t opened() const { return opened_.load(); }

 private:
  void answer(int fan) {
    alignas(fanotify_event_metadata) char buffer[4096];
    const ssize_t n = ::read(fan, buffer, sizeof buffer);
    if (n <= 0)
      return;
    auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
    for (ssize_t left = n; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
      if (event->fd < 0)
        continue;
      if (counts(event->fd) && ++opened_ == nth_)
        cut_();
      fanotify_response response{event->fd, FAN_ALLOW};
      (void)!::write(fan, &response, sizeof response);
      ::close(event->fd);
    }
  }

  bool counts(int fd) const {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
      return false;
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t len = ::readlink(link.c_str(), target, sizeof target - 1);
    if (len <= 0)
      return false;
    const std::string path(target, static_cast<std::size_t>(len));
    if (!path.starts_with(prefix_))
      return false;
    const std::string name = std::filesystem::path(path).filename().string();
    return ignored_.empty() || !name.starts_with(ignored_);
  }

  std::string prefix_;
  std::uint64_t nth_;
  std::string ignored_;
  std::function<void()> cut_;
  std::atomic<std::uint64_t> opened_{0};
  FdThread thread_;  // last: stopped before the members it uses go
};

// Cuts as soon as `name` is renamed into `folder` (which must exist).
class RenameWatcher {
 public:
  RenameWatcher(const std::filesystem::path& folder, std::string name, std::function<void()> cut)
      : name_(std::move(name)), cut_(std::move(cut)) {
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0)
      return;
    if (::inotify_add_watch(fd, folder.c_str(), IN_MOVED_TO) < 0) {
      ::close(fd);
      return;
    }
    thread_.start(fd, [this](int in) { read_events(in); });
  }
  bool watching() const { return thread_.running(); }

 private:
  void read_events(int in) {
    alignas(inotify_event) char buffer[4096];
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    for (ssize_t at = 0; n > 0 && at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && name_ == event->name)
        cut_();
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }

  std::string name_;
  std::function<void()> cut_;
  FdThread thread_;
};

// Cuts `delay` after its construction, unless it is destroyed first.
class Timer {
 public:
  Timer(std::chrono::microseconds delay, std::function<void()> cut)
      : thread_([this, delay, cut = std::move(cut)] {
          std::unique_lock lock(mutex_);
          if (!wake_.wait_for(lock, delay, [this] { return stopped_; }))
            cut();
        }) {}
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  std::thread thread_;  // last: started once the members above exist
};

}  // namespace power_cut
