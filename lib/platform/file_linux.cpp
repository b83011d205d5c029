// The Linux hints of File: write-back of a range and sequential read-ahead.
#include <fcntl.h>

#include "lib/platform/file.hpp"

namespace platform {

void File::start_writeback(std::uint64_t offset, std::uint64_t length) {
  // SYNC_FILE_RANGE_WRITE starts the write-back of dirty pages and does not wait for it.
  ::sync_file_range(fd_, static_cast<off64_t>(offset), static_cast<off64_t>(length),
                    SYNC_FILE_RANGE_WRITE);
}

void File::advise_sequential() {
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

}  // namespace platform
