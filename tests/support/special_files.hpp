// What else than a regular file or a folder can stand at a path (a FIFO, a socket, a device),
// made by a test where the code under test will meet it, and a bound for work that could wait
// on such a thing for ever.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>

namespace test_support {

// Makes a FIFO at `path`; false when the system refuses.
inline bool make_fifo(const std::filesystem::path& path) {
  return ::mkfifo(path.c_str(), 0600) == 0;
}

// Binds a Unix socket to `path` and closes it again, which leaves the socket's entry in place;
// false when the system refuses. A socket's address holds at most 107 bytes, less than a
// temporary folder's path may take, so the folder is named through a descriptor of its own.
inline bool make_socket(const std::filesystem::path& path) {
  const int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0)
    return false;
  const std::string address =
      "/proc/self/fd/" + std::to_string(folder) + "/" + path.filename().string();
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  bool made = false;
  if (address.size() < sizeof un.sun_path) {
    std::memcpy(un.sun_path, address.c_str(), address.size() + 1);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock >= 0) {
      made = ::bind(sock, reinterpret_cast<const sockaddr*>(&un), sizeof un) == 0;
      ::close(sock);
    }
  }
  ::close(folder);
  return made;
}

// Makes a character device like /dev/null at `path`; only root may, so false elsewhere.
inline bool make_null_device(const std::filesystem::path& path) {
  return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
}

// The way out for a writer held in the open of the FIFO at `path`: called, it opens the FIFO for
// reading, which ends the writer's wait, and for writing too, so that the writer's writes meet
// no pipe without a reader (SIGPIPE). What they leave there is never read: they must fit into the
// pipe (64 KiB on Linux). Closed with the object.
class FifoReleaser {
 public:
  explicit FifoReleaser(std::filesystem::path path) : path_(std::move(path)) {}
  ~FifoReleaser() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  FifoReleaser(const FifoReleaser&) = delete;
  FifoReleaser& operator=(const FifoReleaser&) = delete;
  void operator()() {
    if (fd_ < 0)
      fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// Runs `work` on a thread of its own and waits at most `bound` for it. When the bound passes,
// `unblock` is called once so that the work can end (for a writer held in the open of a FIFO:
// open the FIFO for reading), and the thread is joined. True when the work ended within the
// bound.
inline bool finishes_within(std::chrono::milliseconds bound, const std::function<void()>& work,
                            const std::function<void()>& unblock) {
  std::packaged_task<void()> task(work);
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  const bool in_time = done.wait_for(bound) == std::future_status::ready;
  if (!in_time)
    unblock();
  runner.join();
  return in_time;
}

}  // namespace test_support
