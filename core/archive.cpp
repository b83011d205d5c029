#include "core/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "zarn_core::archive";
// The largest piece copied from an entry to its file at a time.
constexpr std::size_t kPieceBytes = 8 * 1024;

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

struct FdHandle {
  int fd = -1;
  ~FdHandle() {
    if (fd >= 0)
      ::close(fd);
  }
  // Closes now and reports the result; the descriptor is gone either way.
  int close_now() {
    int rc = ::close(fd);
    fd = -1;
    return rc;
  }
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

std::error_code last_error() {
  return std::error_code(errno, std::generic_category());
}

// Lists the entries that can be opened raw and have a safe path, for the top-folder search.
// Opening raw reads the local header but no data.
std::vector<TopFolderCandidate> list_candidates(zip_t* zip, zip_int64_t count) {
  std::vector<TopFolderCandidate> out;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
    if (name == nullptr)
      continue;
    std::optional<std::string> safe = safe_entry_path(name);
    if (!safe)
      continue;
    EntryHandle raw{zip_fopen_index(zip, static_cast<zip_uint64_t>(i), ZIP_FL_COMPRESSED)};
    if (raw.file == nullptr)
      continue;
    bool dir = is_dir_name(name);
    out.push_back(TopFolderCandidate{std::move(*safe), dir});
  }
  return out;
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
bool apply_execute_bits(int fd, mode_t recorded) {
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return false;
  mode_t current = st.st_mode & 07777;
  mode_t readable = (current & 0444) >> 2;
  mode_t wanted = (current & 0666) | (recorded & readable);
  if (wanted == current)
    return true;
  return ::fchmod(fd, wanted) == 0;
}

// Copies the open entry into the file in pieces of at most kPieceBytes.
Result<void> copy_entry(zip_file_t* entry, int fd, const fs::path& out_path) {
  std::array<char, kPieceBytes> piece;
  for (;;) {
    zip_int64_t got = zip_fread(entry, piece.data(), piece.size());
    if (got < 0)
      return fail(LauncherError::io("extract file", out_path, entry_read_error(entry)));
    if (got == 0)
      return {};
    const char* at = piece.data();
    auto left = static_cast<std::size_t>(got);
    while (left > 0) {
      ssize_t put = ::write(fd, at, left);
      if (put < 0) {
        if (errno == EINTR)
          continue;
        return fail(LauncherError::io("extract file", out_path, last_error()));
      }
      if (put == 0) {
        return fail(LauncherError::io("extract file", out_path,
                                      OsError::invalid_data("failed to write whole buffer")));
      }
      at += put;
      left -= static_cast<std::size_t>(put);
    }
  }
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
  std::optional<std::string_view> candidate;
  bool nested = false;
  for (const TopFolderCandidate& entry : entries) {
    std::vector<std::string_view> parts = components(entry.path);
    std::size_t first = 0;
    while (first < parts.size() && parts[first] == ".")
      ++first;
    if (first == parts.size())
      return std::nullopt;
    bool deeper = false;
    for (std::size_t k = first + 1; k < parts.size(); ++k) {
      if (is_plain(parts[k]))
        deeper = true;
    }
    if (deeper) {
      nested = true;
    } else if (!entry.is_dir) {
      return std::nullopt;  // a file at the top level
    }
    if (!candidate) {
      candidate = parts[first];
    } else if (*candidate != parts[first]) {
      return std::nullopt;
    }
  }
  if (!nested || !candidate)
    return std::nullopt;
  return std::string(*candidate);
}

Result<std::uint64_t> extract_archive(const fs::path& archive, const fs::path& destination) {
  FdHandle archive_fd{::open(archive.c_str(), O_RDONLY | O_CLOEXEC)};
  if (archive_fd.fd < 0)
    return fail(LauncherError::io("open archive", archive, last_error()));

  int open_error = 0;
  ArchiveHandle handle{zip_fdopen(archive_fd.fd, ZIP_RDONLY, &open_error)};
  if (handle.zip == nullptr) {
    // The descriptor is still ours after a failed hand-over; FdHandle closes it.
    return fail(LauncherError::archive(
        fmt::format("{}: {}", text::display_path(archive), code_message(open_error))));
  }
  archive_fd.fd = -1;  // libzip owns and closes it from here on
  zip_t* zip = handle.zip;

  zip_int64_t count = zip_get_num_entries(zip, 0);
  if (count < 0)
    count = 0;

  std::vector<TopFolderCandidate> listed = list_candidates(zip, count);
  std::optional<std::string> top = find_top_folder(listed);
  listed = {};

  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec)
    return fail(LauncherError::io("create install dir", destination, ec));

  std::uint64_t written = 0;
  // The last folder known to exist: consecutive entries mostly share their folder, and nothing
  // here ever removes one.
  fs::path known_folder = destination;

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
    bool encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    if (!encrypted && (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE &&
        st.comp_method != ZIP_CM_DEFLATE) {
      return fail(LauncherError::archive(
          fmt::format("read entry {}: {}", i, code_message(ZIP_ER_COMPNOTSUPP))));
    }
    EntryHandle entry{zip_fopen_index(zip, index, 0)};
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

    if (is_dir_name(name)) {
      fs::create_directories(out_path, ec);
      if (ec)
        return fail(LauncherError::io("create dir", out_path, ec));
      continue;
    }

    fs::path parent = resolved->empty() ? destination : out_path.parent_path();
    if (parent != known_folder) {
      fs::create_directories(parent, ec);
      if (ec)
        return fail(LauncherError::io("create dir", parent, ec));
      known_folder = parent;
    }

    FdHandle out{::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
    if (out.fd < 0)
      return fail(LauncherError::io("create file", out_path, last_error()));
    if (std::optional<mode_t> exec = recorded_execute_bits(zip, index)) {
      if (!apply_execute_bits(out.fd, *exec)) {
        return fail(LauncherError::io("create file", out_path, last_error()));
      }
    }

    ZARN_TRY(copy_entry(entry.file, out.fd, out_path));
    // A delayed write error (network file systems, quotas) shows up only here.
    if (out.close_now() != 0 && errno != EINTR) {
      return fail(LauncherError::io("extract file", out_path, last_error()));
    }
    ++written;
  }
  return written;
}

}  // namespace zarn
