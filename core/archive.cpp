#include "core/archive.hpp"

#include "core/archive_internal.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "lib/platform/file.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "zarn_core::archive";
// The largest piece copied from an entry to its file at a time. Big pieces mean few system
// calls (a write per 256 KiB rather than per 8 KiB); one fixed buffer keeps memory bounded.
constexpr std::size_t kPieceBytes = 256 * 1024;
// The block in which the archive file is read (see ArchiveSource).
constexpr std::size_t kBlockBytes = 1024 * 1024;

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

bool is_dir_name(std::string_view name) {
  return !name.empty() && is_separator(name.back());
}

bool is_plain(std::string_view component) {
  return component != "." && component != "..";
}

// The components of a relative entry path, split at both separators. Empty components (from
// doubled or trailing separators) are dropped, and so is every "." but a leading one, so that
// "Game/./x" and "Game//x" both read as Game, x while "./Game/x" keeps its leading ".".
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end]))
      ++end;
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && (part != "." || out.empty()))
      out.push_back(part);
    start = end + 1;
  }
  return out;
}

// Resolves "." and ".." lexically. Fails (std::nullopt) when a ".." would climb above the start.
std::optional<std::vector<std::string_view>> resolve(std::span<const std::string_view> parts) {
  std::vector<std::string_view> out;
  for (std::string_view part : parts) {
    if (part == ".")
      continue;
    if (part == "..") {
      if (out.empty())
        return std::nullopt;
      out.pop_back();
      continue;
    }
    out.push_back(part);
  }
  return out;
}

// Owns an open archive; a read-only archive is discarded, never written back.
struct ArchiveHandle {
  zip_t* zip = nullptr;
  ~ArchiveHandle() {
    if (zip != nullptr)
      zip_discard(zip);
  }
};

struct EntryHandle {
  zip_file_t* file = nullptr;
  ~EntryHandle() {
    if (file != nullptr)
      zip_fclose(file);
  }
};

// The archive file as libzip reads it, through one descriptor of ours.
//
// libzip asks for little at a time: a local header of 30 bytes, then compressed data 8 KiB at a
// time, with a seek before every read. Read from the file that way, an archive of 1 GiB cost
// some 260,000 reads and 130,000 seeks. Here the file is read in blocks of kBlockBytes and
// libzip's reads and seeks are served from the last block, so they cost a copy rather than a
// system call; entries lie one after the other, so each block is read once. A read of a block or
// more goes straight into libzip's buffer.
//
// The file is opened close-on-exec and libzip never duplicates it, so a program started while an
// extraction runs inherits nothing of the archive. The callback makes only system calls and
// allocates nothing: no exception can unwind through libzip.
class ArchiveSource {
 public:
  ArchiveSource(platform::File& file, std::uint64_t size) : file_(file), size_(size) {
    zip_error_init(&error_);
  }
  ~ArchiveSource() { zip_error_fini(&error_); }
  ArchiveSource(const ArchiveSource&) = delete;
  ArchiveSource& operator=(const ArchiveSource&) = delete;

  // Allocates the block; false when there is no memory for it.
  bool reserve() {
    block_.reset(new (std::nothrow) char[kBlockBytes]);
    return block_ != nullptr;
  }

  static zip_int64_t callback(void* self, void* data, zip_uint64_t len,
                              zip_source_cmd_t cmd) noexcept {
    return static_cast<ArchiveSource*>(self)->command(data, len, cmd);
  }

 private:
  zip_int64_t command(void* data, zip_uint64_t len, zip_source_cmd_t cmd) noexcept {
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        offset_ = 0;
        return 0;
      case ZIP_SOURCE_READ:
        return read(static_cast<char*>(data), len);
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_FREE:  // the object belongs to extract_archive, which outlives libzip's use
        return 0;
      case ZIP_SOURCE_STAT: {
        if (len < sizeof(zip_stat_t)) {
          zip_error_set(&error_, ZIP_ER_INVAL, 0);
          return -1;
        }
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = size_;
        st->valid |= ZIP_STAT_SIZE;
        return static_cast<zip_int64_t>(sizeof(zip_stat_t));
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, len);
      case ZIP_SOURCE_SEEK: {
        zip_int64_t to = zip_source_seek_compute_offset(offset_, size_, data, len, &error_);
        if (to < 0)
          return -1;
        offset_ = static_cast<std::uint64_t>(to);
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(offset_);
      case ZIP_SOURCE_ACCEPT_EMPTY:
        return 0;  // an empty file is no archive
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS,
                                              ZIP_SOURCE_ACCEPT_EMPTY, -1);
      default:
        zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  // Copies up to `len` bytes from the current offset; fewer only at the end of the file.
  zip_int64_t read(char* out, zip_uint64_t len) noexcept {
    std::size_t want =
        static_cast<std::size_t>(std::min<zip_uint64_t>(len, static_cast<zip_uint64_t>(INT64_MAX)));
    std::size_t done = 0;
    while (done < want) {
      if (offset_ >= block_start_ && offset_ < block_start_ + block_len_) {
        auto at = static_cast<std::size_t>(offset_ - block_start_);
        std::size_t n = std::min(want - done, block_len_ - at);
        std::memcpy(out + done, block_.get() + at, n);
        done += n;
        offset_ += n;
        continue;
      }
      bool direct = want - done >= kBlockBytes;
      char* into = direct ? out + done : block_.get();
      std::size_t ask = direct ? want - done : kBlockBytes;
      auto got = file_.read_at(std::span<char>(into, ask), offset_);
      if (!got) {
        zip_error_set(&error_, ZIP_ER_READ, got.error().value());
        return -1;
      }
      if (*got == 0)
        break;  // end of file
      if (direct) {
        done += *got;
        offset_ += *got;
      } else {
        block_start_ = offset_;
        block_len_ = *got;
      }
    }
    return static_cast<zip_int64_t>(done);
  }

  platform::File& file_;
  std::uint64_t size_;
  std::uint64_t offset_ = 0;
  std::unique_ptr<char[]> block_;
  std::uint64_t block_start_ = 0;
  std::size_t block_len_ = 0;
  zip_error_t error_;
};

std::string archive_message(zip_t* zip) {
  return zip_error_strerror(zip_get_error(zip));
}

std::string code_message(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// A failed read of entry data as the source of an "extract file" error: an operating-system
// failure keeps its errno, anything the reader detected itself (CRC, Deflate) is invalid data.
OsError entry_read_error(zip_file_t* file) {
  zip_error_t* error = zip_file_get_error(file);
  std::string text = zip_error_strerror(error);
  if (zip_error_system_type(error) == ZIP_ET_SYS) {
    OsError os = OsError::from_errno(zip_error_code_system(error));
    os.text = std::move(text);
    return os;
  }
  return OsError::invalid_data(std::move(text));
}

// The top-folder search, fed one entry at a time so that nothing is kept per entry.
class TopFolderSearch {
 public:
  // Takes the next entry's safe path. Returns false once the archive is known to have no top
  // folder: later entries cannot change that.
  bool add(std::string_view path, bool is_dir) {
    if (none_)
      return false;
    std::vector<std::string_view> parts = components(path);
    std::size_t first = 0;
    while (first < parts.size() && parts[first] == ".")
      ++first;
    if (first == parts.size())
      return stop();
    bool deeper = false;
    for (std::size_t k = first + 1; k < parts.size(); ++k) {
      if (is_plain(parts[k]))
        deeper = true;
    }
    if (deeper) {
      nested_ = true;
    } else if (!is_dir) {
      return stop();  // a file at the top level
    }
    if (!candidate_) {
      candidate_ = std::string(parts[first]);
    } else if (*candidate_ != parts[first]) {
      return stop();
    }
    return true;
  }

  std::optional<std::string> result() const {
    if (none_ || !nested_)
      return std::nullopt;
    return candidate_;
  }

 private:
  bool stop() {
    none_ = true;
    return false;
  }

  std::optional<std::string> candidate_;
  bool nested_ = false;
  bool none_ = false;
};

// Every entry whose name is a safe path takes part in the search, whether or not it can be
// read: an encrypted entry is refused only when extraction reaches it, and the files before it
// must land where they would land in an archive that extracts completely. Names come from the
// central directory, which is in memory already; nothing is read from the file here.
std::optional<std::string> search_top_folder(zip_t* zip, zip_int64_t count) {
  TopFolderSearch search;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
    if (name == nullptr)
      continue;
    std::optional<std::string> safe = safe_entry_path(name);
    if (safe && !search.add(*safe, is_dir_name(name)))
      break;
  }
  return search.result();
}

// The execute bits a Unix-made file entry records, limited to those whose read bit the new file
// already has (so the creating umask still rules), or std::nullopt when the entry carries no
// Unix mode. Links and other special types give none: they are written as plain data files.
std::optional<mode_t> recorded_execute_bits(zip_t* zip, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(zip, index, 0, &opsys, &attributes) != 0 ||
      opsys != ZIP_OPSYS_UNIX) {
    return std::nullopt;
  }
  auto mode = static_cast<mode_t>(attributes >> 16);
  if ((mode & S_IFMT) != 0 && (mode & S_IFMT) != S_IFREG)
    return std::nullopt;
  return mode & 0755 & 0111;
}

// Gives the open file the recorded execute bits and nothing else: read and write bits stay as
// created, setuid, setgid and sticky are always cleared.
tl::expected<void, std::error_code> apply_execute_bits(platform::File& file, mode_t recorded) {
  auto status = file.status();
  if (!status)
    return tl::unexpected(status.error());
  const mode_t current = status->permissions;
  const mode_t readable = (current & 0444) >> 2;
  const mode_t wanted = (current & 0666) | (recorded & readable);
  if (wanted == current)
    return {};
  return file.set_permissions(wanted);
}

// Writes all of `bytes` to the file, going on after short writes and interruptions.
Result<void> write_all(platform::File& out, const char* at, std::size_t left,
                       const fs::path& out_path) {
  auto put = out.write_all(std::string_view(at, left));
  if (!put && platform::is_short_write(put.error())) {
    return fail(LauncherError::io("extract file", out_path,
                                  OsError::invalid_data("failed to write whole buffer")));
  }
  if (!put)
    return fail(LauncherError::io("extract file", out_path, put.error()));
  return {};
}

// Turns an entry's stored bytes into its data and checks them, one fixed buffer at a time.
//
// libzip finds the entry and hands over its bytes as stored (a raw open); the Deflate data is
// inflated here with ISA-L, whose decoder is about twice as fast as zlib's, and the CRC-32 is
// computed with its carry-less-multiply routine. Decompression was three quarters of an
// extraction's time with libzip's own zlib layer. The checks stay those of the zip format: the
// Deflate stream must be valid and complete, and the data must have the directory's size and
// CRC-32; a failure is found after the data before it has been written.
class EntryDecoder {
 public:
  // Allocates the buffers and the decoder's state once for the whole extraction.
  EntryDecoder()
      : state_(std::make_unique<inflate_state>()), input_(kPieceBytes), output_(kPieceBytes) {}

  // Copies the raw-opened entry `raw` (stored or Deflate, as `st` says) into the file.
  Result<void> copy(zip_file_t* raw, const zip_stat_t& st, platform::File& out,
                    const fs::path& out_path) {
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    auto emit = [&](const char* data, std::size_t n) -> Result<void> {
      crc = crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(data), n);
      size += n;
      return write_all(out, data, n, out_path);
    };
    if (st.comp_method == ZIP_CM_STORE) {
      for (;;) {
        zip_int64_t got = zip_fread(raw, output_.data(), output_.size());
        if (got < 0)
          return fail(LauncherError::io("extract file", out_path, entry_read_error(raw)));
        if (got == 0)
          break;
        ZARN_TRY(emit(output_.data(), static_cast<std::size_t>(got)));
      }
    } else {
      isal_inflate_init(state_.get());
      state_->crc_flag = IGZIP_DEFLATE;  // raw Deflate: the zip format keeps its CRC apart
      bool input_ended = false;
      for (;;) {
        if (state_->avail_in == 0 && !input_ended) {
          zip_int64_t got = zip_fread(raw, input_.data(), input_.size());
          if (got < 0)
            return fail(LauncherError::io("extract file", out_path, entry_read_error(raw)));
          input_ended = got == 0;
          state_->next_in = reinterpret_cast<std::uint8_t*>(input_.data());
          state_->avail_in = static_cast<std::uint32_t>(got);
        }
        state_->next_out = reinterpret_cast<std::uint8_t*>(output_.data());
        state_->avail_out = static_cast<std::uint32_t>(output_.size());
        int rc = isal_inflate(state_.get());
        if (rc < 0)
          return fail(LauncherError::io("extract file", out_path, invalid_data()));
        std::size_t n = output_.size() - state_->avail_out;
        ZARN_TRY(emit(output_.data(), n));
        if (state_->block_state == ISAL_BLOCK_FINISH)
          break;
        if (n == 0 && state_->avail_in == 0 && input_ended)  // the stream stops short
          return fail(LauncherError::io("extract file", out_path, invalid_data()));
      }
    }
    if (((st.valid & ZIP_STAT_CRC) && crc != st.crc) ||
        ((st.valid & ZIP_STAT_SIZE) && size != st.size)) {
      return fail(LauncherError::io("extract file", out_path,
                                    OsError::invalid_data(code_message(ZIP_ER_CRC))));
    }
    return {};
  }

 private:
  static OsError invalid_data() {
    return OsError::invalid_data(code_message(ZIP_ER_COMPRESSED_DATA));
  }

  std::unique_ptr<inflate_state> state_;
  std::vector<char> input_;
  std::vector<char> output_;
};

// Brings everything an extraction wrote to stable storage before extract_archive returns: the
// data of every file, then the entries of every folder that gained a file or a folder.
//
// Without it the record written next reaches the disk first: on ext4 and XFS (delayed
// allocation) the journal commit of the record carries the new names and sizes of every file,
// and after a power cut all files of the build are there, and empty. One syncfs at the end
// would do for ext4 and XFS, but left alone it waits for the whole build to be written then,
// and the kernel does not pass it on to a FUSE file system (NTFS drives are often mounted that
// way), where only a sync of each file reaches the disk. So the two kinds of file system are
// flushed in two ways.
//
// Where the file system is ext4, XFS or btrfs, each written file is handed, still open, to a
// small pool of threads while the next entries are inflated; a thread writes the file's data
// back and waits for it (sync_file_range) without committing the journal, and one syncfs at the
// end commits every file's metadata at once. Starting each file's write-back on the extracting
// thread (sync_file_range without waiting) made it slower: the submission waits while the
// disk's queue is full, and the extraction with it; without waiting on the threads, the final
// syncfs was left with the disk's whole backlog. A bounded queue keeps the open descriptors
// few; the extraction waits only when the disk falls that far behind. Data written back is not
// yet durable, though: it may sit in the disk's own write cache (a virtual machine's host page
// cache here), which only a flush empties, and left to the final syncfs that flush took up to
// 2 s of a 6 s extraction. So every kFlushBytes of data written back, the file that completes
// them is also synced (fsync), which commits the journal and empties the disk's cache while the
// extraction goes on. On 10,000 files of 1.7 GB here (medians of 5, load 1.5): 6.04 s with the
// write-back alone, 4.42 s with an fsync every 16 MiB (4.59 s every 4 MiB, 4.80-7.27 s every
// 32 MiB), against 3.73 s for the same extraction without any flush and 4.20 s for dd writing
// as many bytes with conv=fsync.
//
// Elsewhere (FUSE, network file systems) each file is synced with its metadata (fsync, not
// fdatasync, which may leave out an inode change that is not needed to read the data back, such
// as the execute bits the game's program was given: after a power cut it would be whole and no
// longer start). ntfs-3g, which serves one request at a time, syncs its whole device for every
// fsync, and while it does, the extraction's writes wait; synced as they came, 10,000 files cost
// it 10,000 syncs of the device, each with a little new data. So the files are kept open and
// synced in batches of kBatchFiles, while the extraction waits: the batch's first sync takes all
// of its data to the disk, the others find nothing left, and no write comes between them. Every
// file still gets its own sync, so a file system that makes only what is synced durable keeps
// every file. On the same 10,000 files on ntfs-3g (its image on this machine's disk): 50.6 s
// with each file synced as it came, 34-35 s in batches of 128 (34-36 s of 32 or 512), against
// 26-37 s without any flush and 44 s for bsdtar followed by a sync of the disk below.
//
// Folders are synced last, once each: by then their entries are committed, so those syncs find
// little left to do. The first failure of a sync (or of the close after it, where a delayed
// write error surfaces) is kept and ends the extraction at the next file or at the end: Io
// "sync file" (the file's path) or "extract file" for the close, Io "sync file system" (the
// destination), Io "sync dir" (the folder) for a folder.
class DurableOutput {
 public:
  explicit DurableOutput(const OutputSync& sync) : sync_(sync) {}
  ~DurableOutput() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      abandoned_ = true;  // an extraction that failed: what is queued is closed, not synced
    }
    changed_.notify_all();
    for (std::thread& t : threads_)
      t.join();
  }
  DurableOutput(const DurableOutput&) = delete;
  DurableOutput& operator=(const DurableOutput&) = delete;

  bool durable() const { return sync_.durable; }

  // Takes the destination, which exists now. Its file system decides how files are synced.
  void start(const fs::path& destination) {
    if (!sync_.durable)
      return;
    destination_ = destination;
    // Opened before the first file: the file system's sync at the end reports every write-back
    // failure since then.
    if (auto opened = platform::File::open(destination, {.folder = true})) {
      whole_ = !sync_.file_by_file && opened->whole_file_system_sync_reaches_disk();
      destination_folder_ = std::move(*opened);
    }
  }

  // Takes a file whose data is all written. Fails with the first flush failure so far.
  Result<void> written(platform::File file, fs::path path) {
    if (!sync_.durable) {
      if (auto closed = file.close(); !closed)
        return fail(LauncherError::io("extract file", path, closed.error()));
      return {};
    }
    if (whole_)
      return hand_over(Pending{std::move(file), std::move(path)});
    batch_.push_back(Pending{std::move(file), std::move(path)});
    if (batch_.size() < kBatchFiles)
      return {};
    return sync_batch();
  }

  // Notes a folder whose entries changed (a file or a folder was made in it).
  void changed_folder(const fs::path& folder) {
    if (sync_.durable)
      folders_.insert(folder.native());
  }

  // Waits until every file taken is synced and closed, then syncs every changed folder.
  Result<void> finish() {
    if (!sync_.durable)
      return {};
    ZARN_TRY(sync_batch());
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_)
      t.join();
    threads_.clear();
    if (failure_)
      return fail(*failure_);
    if (whole_) {
      auto synced = sync_.file_system ? sync_.file_system(destination_)
                                      : destination_folder_.sync_file_system();
      if (!synced)
        return fail(LauncherError::io("sync file system", destination_, synced.error()));
    }
    for (const std::string& folder : folders_) {
      auto synced = sync_.folder ? sync_.folder(folder) : sync_folder(folder);
      if (!synced && !platform::is_folder_sync_unsupported(synced.error()))
        return fail(LauncherError::io("sync dir", fs::path(folder), synced.error()));
    }
    return {};
  }

 private:
  // Four syncs in flight were as fast as eight on ext4 and XFS here, and faster than two.
  static constexpr std::size_t kThreads = 4;
  // Open files waiting for a thread, at most, where the file system is synced as a whole.
  static constexpr std::size_t kQueued = 64;
  // Data written back between two flushes of the disk's cache (see above).
  static constexpr std::uint64_t kFlushBytes = 16 << 20;
  // Files synced together where each file is synced on its own; as many stay open meanwhile.
  static constexpr std::size_t kBatchFiles = 128;

  // The file is of a kind that has nothing to sync (a FIFO that stood where an entry goes): its
  // bytes went to whoever reads it, not to the disk. fdatasync says EINVAL, sync_file_range
  // ESPIPE.
  static bool takes_no_sync(const std::error_code& error) {
    return error == std::errc::invalid_argument || error == std::errc::invalid_seek;
  }

  struct Pending {
    platform::File file;
    fs::path path;
  };

  static tl::expected<void, std::error_code> sync_folder(const fs::path& folder) {
    auto opened = platform::File::open(folder, {.folder = true});
    if (!opened)
      return tl::unexpected(opened.error());
    return opened->sync();
  }

  // Hands one file to the threads, waiting while kQueued files wait for them already.
  Result<void> hand_over(Pending item) {
    start_threads();
    std::unique_lock lock(mutex_);
    if (threads_.empty()) {
      lock.unlock();
      flush(std::move(item));
      lock.lock();
    } else {
      changed_.wait(lock, [this] { return queue_.size() < kQueued || failure_; });
      if (!failure_) {
        queue_.push_back(std::move(item));
        ++unfinished_;
        changed_.notify_all();
      }
    }
    if (failure_)
      return fail(*failure_);
    return {};
  }

  // Hands every file of the batch to the threads and waits until all of them are synced.
  Result<void> sync_batch() {
    std::vector<Pending> batch = std::exchange(batch_, {});
    for (Pending& item : batch)
      ZARN_TRY(hand_over(std::move(item)));
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return unfinished_ == 0 || failure_; });
    if (failure_)
      return fail(*failure_);
    return {};
  }

  void start_threads() {
    if (started_)
      return;
    started_ = true;
    try {
      for (std::size_t i = 0; i < kThreads; ++i)
        threads_.emplace_back([this] { run(); });
    } catch (const std::exception&) {
      // The threads that did start do the work; with none at all, each file is synced on the
      // extracting thread as it is handed over: slower, never less safe.
    }
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return !queue_.empty() || stopping_; });
      if (queue_.empty())
        return;
      Pending next = std::move(queue_.front());
      queue_.pop_front();
      const bool skip = abandoned_ || failure_.has_value();
      changed_.notify_all();
      lock.unlock();
      if (skip) {
        (void)next.file.close();
      } else {
        flush(std::move(next));
      }
      lock.lock();
      --unfinished_;
      changed_.notify_all();
    }
  }

  // Whether the file just written back completes kFlushBytes since the last flush of the disk's
  // cache, which it then takes on.
  bool flush_due(const platform::File& file) {
    auto status = file.status();
    std::lock_guard lock(mutex_);
    written_back_ += status ? status->size : 0;
    if (written_back_ < kFlushBytes)
      return false;
    written_back_ = 0;
    return true;
  }

  // Syncs and closes one file; keeps the first failure.
  void flush(Pending item) {
    std::optional<LauncherError> error;
    tl::expected<void, std::error_code> synced;
    if (sync_.file) {
      synced = sync_.file(item.file, item.path);
    } else if (whole_) {
      synced = item.file.write_back();
      if (synced && flush_due(item.file))
        synced = item.file.sync();
    } else {
      synced = item.file.sync();
    }
    if (!synced && !takes_no_sync(synced.error()))
      error = LauncherError::io("sync file", item.path, synced.error());
    auto closed = item.file.close();
    if (!closed && !error)
      error = LauncherError::io("extract file", item.path, closed.error());
    if (error) {
      std::lock_guard lock(mutex_);
      if (!failure_)
        failure_ = std::move(error);
      changed_.notify_all();
    }
  }

  const OutputSync& sync_;
  fs::path destination_;
  platform::File destination_folder_;
  bool whole_ = false;          // the data of files now, the file system as a whole at the end
  std::vector<Pending> batch_;  // files written and not yet handed over, where !whole_
  std::vector<std::thread> threads_;
  bool started_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Pending> queue_;
  std::size_t unfinished_ = 0;      // handed over and not yet synced and closed
  std::uint64_t written_back_ = 0;  // bytes since the last flush of the disk's cache
  bool stopping_ = false;
  bool abandoned_ = false;
  std::optional<LauncherError> failure_;
  std::unordered_set<std::string> folders_;
};

// Creates `folder` with its missing parents, as create_directories does, and notes each folder
// that was made and the one it was made in.
std::error_code create_folders(const fs::path& folder, DurableOutput& output) {
  std::vector<fs::path> missing;
  if (output.durable()) {
    std::error_code ignored;
    for (fs::path at = folder; !at.empty() && !fs::is_directory(at, ignored);
         at = at.parent_path()) {
      missing.push_back(at);
      if (at == at.parent_path())
        break;
    }
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec)
    return ec;
  for (const fs::path& made : missing) {
    output.changed_folder(made);
    output.changed_folder(made.has_parent_path() ? made.parent_path() : fs::path("."));
  }
  return {};
}

}  // namespace

std::optional<std::string> safe_entry_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos)
    return std::nullopt;
  if (!name.empty() && is_separator(name.front()))
    return std::nullopt;
  // A drive prefix ("D:", "D:x") is refused on every platform, not only where it means a drive.
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    return std::nullopt;
  }
  long depth = 0;
  for (std::string_view part : components(name)) {
    if (part == ".")
      continue;
    if (part == "..") {
      if (--depth < 0)
        return std::nullopt;
    } else {
      ++depth;
    }
  }
  return std::string(name);
}

std::optional<std::string> find_top_folder(std::span<const TopFolderCandidate> entries) {
  TopFolderSearch search;
  for (const TopFolderCandidate& entry : entries) {
    if (!search.add(entry.path, entry.is_dir))
      break;
  }
  return search.result();
}

Result<std::uint64_t> extract_archive(const fs::path& archive, const fs::path& destination,
                                      const std::function<Result<void>()>& before_first_write) {
  return extract_archive(archive, destination, before_first_write, OutputSync{});
}

Result<std::uint64_t> extract_archive(const fs::path& archive, const fs::path& destination,
                                      const std::function<Result<void>()>& before_first_write,
                                      const OutputSync& sync) {
  auto archive_file = platform::File::open(archive, {});
  if (!archive_file)
    return fail(LauncherError::io("open archive", archive, archive_file.error()));
  auto archive_status = archive_file->status();
  if (!archive_status)
    return fail(LauncherError::io("open archive", archive, archive_status.error()));
  archive_file->advise_sequential();

  // Declared before the archive handle: libzip reads through it until the handle is gone.
  ArchiveSource source(*archive_file, archive_status->size);
  zip_error_t open_error;
  zip_error_init(&open_error);
  ArchiveHandle handle;
  zip_source_t* zip_source =
      source.reserve() ? zip_source_function_create(&ArchiveSource::callback, &source, &open_error)
                       : nullptr;
  if (zip_source == nullptr && zip_error_code_zip(&open_error) == ZIP_ER_OK)
    zip_error_set(&open_error, ZIP_ER_MEMORY, 0);
  if (zip_source != nullptr) {
    handle.zip = zip_open_from_source(zip_source, ZIP_RDONLY, &open_error);
    if (handle.zip == nullptr)
      zip_source_free(zip_source);  // a source that was not taken stays the caller's
  }
  if (handle.zip == nullptr) {
    std::string reason = zip_error_strerror(&open_error);
    zip_error_fini(&open_error);
    return fail(LauncherError::archive(fmt::format("{}: {}", text::display_path(archive), reason)));
  }
  zip_error_fini(&open_error);
  zip_t* zip = handle.zip;

  zip_int64_t count = zip_get_num_entries(zip, 0);
  if (count < 0)
    count = 0;

  std::optional<std::string> top = search_top_folder(zip, count);

  // Declared before everything that may fail after the first write: its end waits for the
  // syncs still running.
  DurableOutput output(sync);
  std::error_code ec = create_folders(destination, output);
  if (ec)
    return fail(LauncherError::io("create install dir", destination, ec));
  output.start(destination);

  EntryDecoder decoder;
  std::uint64_t written = 0;
  // The last folder known to exist: consecutive entries mostly share their folder, and nothing
  // here ever removes one.
  fs::path known_folder = destination;
  bool hook_called = false;

  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);

    // Opening for reading comes first, so an encrypted or unsupported entry fails the whole
    // extraction even when its name would have been skipped.
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip, index, 0, &st) != 0) {
      return fail(
          LauncherError::archive(fmt::format("read entry {}: {}", i, archive_message(zip))));
    }
    // Only stored and Deflate entries are read; an encrypted one is refused as the reader
    // refuses it without a password.
    bool encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    if (encrypted) {
      return fail(LauncherError::archive(
          fmt::format("read entry {}: {}", i, code_message(ZIP_ER_NOPASSWD))));
    }
    if (!(st.valid & ZIP_STAT_COMP_METHOD) ||
        (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)) {
      return fail(LauncherError::archive(
          fmt::format("read entry {}: {}", i, code_message(ZIP_ER_COMPNOTSUPP))));
    }
    EntryHandle entry{zip_fopen_index(zip, index, ZIP_FL_COMPRESSED)};
    if (entry.file == nullptr) {
      return fail(
          LauncherError::archive(fmt::format("read entry {}: {}", i, archive_message(zip))));
    }

    const char* raw_name = zip_get_name(zip, index, 0);
    std::string_view name = raw_name != nullptr ? raw_name : "";
    std::optional<std::string> safe;
    if (raw_name != nullptr)
      safe = safe_entry_path(name);
    if (!safe) {
      log::warn(kTarget, "skipping unsafe archive entry {}", name);
      continue;
    }

    std::vector<std::string_view> parts = components(*safe);
    std::span<const std::string_view> relative = parts;
    if (top && !parts.empty() && parts.front() == *top) {
      relative = relative.subspan(1);
      if (relative.empty())
        continue;  // the top folder's own entry
    }
    // The depth rule holds for the whole path; after the top folder is gone the rest must meet
    // it on its own. Resolving ".." here rather than leaving it to the file system also keeps a
    // link already in the destination from redirecting where "a/../b" lands.
    std::optional<std::vector<std::string_view>> resolved = resolve(relative);
    if (!resolved) {
      log::warn(kTarget, "skipping unsafe archive entry {}", name);
      continue;
    }
    fs::path out_path = destination;
    for (std::string_view part : *resolved)
      out_path /= fs::path(std::string(part));

    // Everything up to here only read the archive: the caller learns of the first change to the
    // destination before it happens (the update removes the old build's record there).
    if (!hook_called) {
      hook_called = true;
      if (before_first_write)
        ZARN_TRY(before_first_write());
    }

    if (is_dir_name(name)) {
      ec = create_folders(out_path, output);
      if (ec)
        return fail(LauncherError::io("create dir", out_path, ec));
      continue;
    }

    fs::path parent = resolved->empty() ? destination : out_path.parent_path();
    if (parent != known_folder) {
      ec = create_folders(parent, output);
      if (ec)
        return fail(LauncherError::io("create dir", parent, ec));
      known_folder = parent;
    }
    output.changed_folder(parent);

    // Whatever stands at the entry's path that is neither a regular file nor a folder goes: a
    // FIFO would hold the extraction for ever, and a link would have the entry written into a
    // file outside the destination (or made there, for a dangling one).
    auto out = platform::create_regular_file(out_path, [&out_path] {
      log::warn(kTarget, "removing {}: not a regular file", text::display_path(out_path));
    });
    if (!out)
      return fail(LauncherError::io("create file", out_path, out.error()));
    if (std::optional<mode_t> exec = recorded_execute_bits(zip, index)) {
      if (auto applied = apply_execute_bits(*out, *exec); !applied)
        return fail(LauncherError::io("create file", out_path, applied.error()));
    }

    ZARN_TRY(decoder.copy(entry.file, st, *out, out_path));
    // A delayed write error (network file systems, quotas) shows up at its sync or its close.
    ZARN_TRY(output.written(std::move(*out), out_path));
    ++written;
  }
  ZARN_TRY(output.finish());
  return written;
}

}  // namespace zarn
