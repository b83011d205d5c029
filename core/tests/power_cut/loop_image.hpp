// A real ext4 or XFS file system for one test: an image file in a scratch folder, attached to a
// loop device and mounted, and a power cut for it.
//
// The cut is the file systems' shutdown ioctl with the flag "flush nothing": from that moment
// every access fails with EIO and nothing more reaches the image, neither the pages still in
// memory nor the open part of the journal, as when the power goes. remount() then unmounts and
// mounts the image again, which replays what the journal holds on disk, and the test sees what a
// player would find after starting the machine again.
//
// Needs root (mount, the loop devices, the ioctl). Mounts are made in the mount namespace of the
// test program, which main() makes private, so that a test that crashes leaves no mount behind;
// the loop device is attached with autoclear and detached explicitly too.
#pragma once

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/run_tool.hpp"

namespace power_cut {

// The shutdown ioctl of ext4 (EXT4_IOC_SHUTDOWN) and XFS (XFS_IOC_GOINGDOWN) share one number;
// Debian 12's kernel headers name neither, so it is spelt out here.
inline constexpr unsigned long kShutdownIoctl = _IOR('X', 125, std::uint32_t);
// 0 flushes everything first, 1 the journal only, 2 nothing: the power cut.
inline constexpr std::uint32_t kShutdownFlushNothing = 2;

enum class FileSystem { ext4, xfs };

inline const char* name_of(FileSystem fs) {
  return fs == FileSystem::ext4 ? "ext4" : "xfs";
}

inline std::string system_error_text(int error) {
  return std::strerror(error);
}

class LoopImage {
 public:
  // Makes, attaches and mounts the image in `folder` (which must exist). ready() tells whether
  // that worked; error() says why not.
  LoopImage(FileSystem fs, const std::filesystem::path& folder)
      : fs_(fs), image_(folder / "image"), mount_point_(folder / "mnt") {
    make();
  }
  LoopImage(const LoopImage&) = delete;
  LoopImage& operator=(const LoopImage&) = delete;
  ~LoopImage() { tear_down(); }

  bool ready() const { return root_fd_ >= 0; }
  const std::string& error() const { return error_; }
  const std::filesystem::path& root() const { return mount_point_; }
  FileSystem file_system() const { return fs_; }

  // The power cut. Safe from any thread, also from a sink or a watcher while the update runs;
  // only the first call cuts. It opens nothing, so a fanotify watcher of the mount may call it
  // while it holds back an open.
  void cut() {
    if (cut_.exchange(true))
      return;
    std::uint32_t flag = kShutdownFlushNothing;
    if (::ioctl(root_fd_, kShutdownIoctl, &flag) != 0)
      cut_error_ = errno;
  }
  bool was_cut() const { return cut_.load(); }
  // The errno of a cut that the file system refused, or 0.
  int cut_error() const { return cut_error_.load(); }

  // Writes everything to the image (syncfs): what a test has set up before the update it cuts
  // must not depend on the durability it is testing.
  bool sync() { return ::syncfs(root_fd_) == 0; }

  // Unmounts and mounts again; afterwards nothing is cut. False (and error()) when either step
  // fails, for instance when something of the test still holds a file of the mount open.
  bool remount() {
    close_root();
    if (!unmount())
      return false;
    cut_ = false;
    cut_error_ = 0;
    return mount();
  }

 private:
  void make() {
    // 256 MiB as in the measurements; XFS refuses file systems below 300 MiB.
    const std::uintmax_t size = fs_ == FileSystem::ext4 ? 256u << 20 : 320u << 20;
    {
      const int fd = ::open(image_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        error_ = "cannot make the image " + image_.string() + ": " + system_error_text(errno);
        if (fd >= 0)
          ::close(fd);
        return;
      }
      ::close(fd);
    }
    const int made = fs_ == FileSystem::ext4
                         ? test_support::run_tool({"mkfs.ext4", "-q", "-F", image_.string()})
                         : test_support::run_tool({"mkfs.xfs", "-q", "-f", image_.string()});
    if (made != 0) {
      error_ = std::string("mkfs.") + name_of(fs_) + " failed with status " + std::to_string(made);
      return;
    }
    if (!attach())
      return;
    std::error_code ec;
    std::filesystem::create_directories(mount_point_, ec);
    mount();
  }

  // Attaches the image to a free loop device. Another program may take the same free device
  // between the question and the attachment; then the next one is tried.
  bool attach() {
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    const int image = ::open(image_.c_str(), O_RDWR | O_CLOEXEC);
    if (control < 0 || image < 0) {
      error_ = "cannot open /dev/loop-control or the image: " + system_error_text(errno);
    } else {
      for (int attempt = 0; attempt < 20 && loop_fd_ < 0; ++attempt) {
        const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) {
          error_ = "no free loop device: " + system_error_text(errno);
          break;
        }
        const std::string device = "/dev/loop" + std::to_string(number);
        const int loop = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
        if (loop < 0) {
          error_ = "cannot open " + device + ": " + system_error_text(errno);
          continue;
        }
        loop_config config{};
        config.fd = static_cast<std::uint32_t>(image);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        std::strncpy(reinterpret_cast<char*>(config.info.lo_file_name), image_.c_str(),
                     LO_NAME_SIZE - 1);
        if (::ioctl(loop, LOOP_CONFIGURE, &config) == 0) {
          loop_fd_ = loop;
          device_ = device;
          error_.clear();
        } else {
          error_ = "cannot attach " + device + ": " + system_error_text(errno);
          ::close(loop);
        }
      }
    }
    if (control >= 0)
      ::close(control);
    if (image >= 0)
      ::close(image);
    return loop_fd_ >= 0;
  }

  bool mount() {
    if (::mount(device_.c_str(), mount_point_.c_str(), name_of(fs_), 0, nullptr) != 0) {
      error_ = "cannot mount " + device_ + " (" + name_of(fs_) + ") on " + mount_point_.string() +
               ": " + system_error_text(errno);
      return false;
    }
    mounted_ = true;
    root_fd_ = ::open(mount_point_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd_ < 0)
      error_ = "cannot open " + mount_point_.string() + ": " + system_error_text(errno);
    return root_fd_ >= 0;
  }

  // A thread that has just failed on the dead file system may still be closing its files;
  // waits a little for it, but never detaches lazily: mounting the device again while the old
  // mount lives would hand back the old, shut-down file system.
  bool unmount() {
    if (!mounted_)
      return true;
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (::umount2(mount_point_.c_str(), 0) == 0) {
        mounted_ = false;
        return true;
      }
      if (errno != EBUSY)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error_ = "cannot unmount " + mount_point_.string() + ": " + system_error_text(errno);
    return false;
  }

  void close_root() {
    if (root_fd_ >= 0)
      ::close(root_fd_);
    root_fd_ = -1;
  }

  void tear_down() {
    close_root();
    if (!unmount())
      ::umount2(mount_point_.c_str(), MNT_DETACH);
    if (loop_fd_ >= 0) {
      ::ioctl(loop_fd_, LOOP_CLR_FD, 0);
      ::close(loop_fd_);
    }
    std::error_code ignored;
    std::filesystem::remove(image_, ignored);
  }

  FileSystem fs_;
  std::filesystem::path image_, mount_point_;
  std::string device_, error_;
  int loop_fd_ = -1;
  int root_fd_ = -1;
  bool mounted_ = false;
  std::atomic<bool> cut_{false};
  std::atomic<int> cut_error_{0};
};

}  // namespace power_cut
