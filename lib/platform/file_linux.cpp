// The Linux parts of File: write-back of a range, read-ahead, the sync of a file system.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "lib/platform/file.hpp"

namespace platform {

void File::start_writeback(std::uint64_t offset, std::uint64_t length) {
  // SYNC_FILE_RANGE_WRITE starts the write-back of dirty pages and does not wait for it.
  ::sync_file_range(fd_, static_cast<off64_t>(offset), static_cast<off64_t>(length),
                    SYNC_FILE_RANGE_WRITE);
}

tl::expected<void, std::error_code> File::write_back() {
  constexpr unsigned kFlags =
      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  if (::sync_file_range(fd_, 0, 0, kFlags) != 0)
    return tl::unexpected(std::error_code(errno, std::generic_category()));
  return {};
}

tl::expected<void, std::error_code> File::sync_file_system() {
  if (::syncfs(fd_) != 0)
    return tl::unexpected(std::error_code(errno, std::generic_category()));
  return {};
}

bool File::whole_file_system_sync_reaches_disk() const {
  struct statfs st {};
  if (::fstatfs(fd_, &st) != 0)
    return false;
  switch (static_cast<unsigned long>(st.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

void File::advise_sequential() {
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

}  // namespace platform
