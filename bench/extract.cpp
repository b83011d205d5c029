// Extraction speed and memory against the unpackers a user would pick instead, side by side on
// the same archives in the same run, each as a durable job: an extraction counts as done when
// its output is on stable storage. Ours flushes its own output (extract_archive returns only
// then); each peer is followed by `sync -f` on the output folder, which is added to its time.
// Ours also runs once more without its flush, to show what durability costs, and `dd
// conv=fsync` writes the archive's unpacked size to one file, to show what the disk itself
// takes to store that much durably. Those two are our limits, not peers: an extraction cannot
// beat the same extraction without its flush, nor the disk writing the bytes in one stream.
//
//   bench-extract [--dir DIR] [--runs N] [--only COUNT] [--baseline PROGRAM] [--flush-dir DIR]
//                 [--where disk|ntfs|both]
//   bench-extract --peak PROGRAM ARGS...   (one traced run: seconds and peak memory)
//
// --flush-dir names the folder whose file system the peers' `sync -f` flushes on the ordinary
// disk, when that is not the output's: on a FUSE mount the kernel does not pass syncfs on, so
// there it must be the folder under the mount where the data really lands.
//
// --where picks the places the archives are extracted to: DIR's own disk, an NTFS volume mounted
// through ntfs-3g, or both (the default), one after the other for each archive. The NTFS volume
// is a sparse image file in DIR, made with `mkntfs -F -Q -q` and mounted with `ntfs-3g -o
// no_detach` and no other option, as a player's NTFS drive would be; it is made and mounted once
// per run, unmounted with `fusermount3 -u` and deleted at the end (also after an error or a
// Ctrl+C; one that a killed run left behind is unmounted and deleted by the next). There the
// peers' `sync -f` flushes DIR, the disk that holds the image, which is where their data lands.
// The NTFS run needs root, ntfs-3g, mkntfs and fusermount3 (Debian: ntfs-3g, which pulls in
// fuse3); without them it is skipped with one line saying why, and with `--where ntfs` that is
// an error.
//
// Makes (once, kept in DIR: delete it when done) four build archives: 10,000 files in about
// 1 GiB, 200 files in about 1 GiB, 40,000 files in about 4 GiB and 66,000 files in about
// 1.2 GiB (asked for 1 GiB: so many small files compress less). Scratch space: about 7.5 GB for
// the archives, the largest unpacked size (about 6.9 GB, the 40,000 files) for one output at a
// time, and on NTFS an image sized for that output twice and 1 GiB more, of which the disk holds
// only what ntfs-3g has written: 2.4 GiB after five extractions of the 10,000 files (1.6 GiB),
// as NTFS reuses the clusters that the removal between them frees. About 25 GB in all (29 GB
// should the image fill). DIR defaults to bench-extract-data beside this program, inside the
// build folder; one run at a time may use a DIR (it is locked).
// Each run extracts an archive with every contender into a
// fresh folder, in an order that rotates from run to run; before each extraction the previous
// output is removed and the disk is flushed (sync), so that one contender's write-back does not
// slow the next. Every extraction runs in a child process whose own peak memory is read (see
// traced_child.hpp). Prints every run, then per archive and place the median time and the peak
// memory of every contender and the ratio of each contender's time to ours (1.0 or more: we are
// at least as fast), and the targets. On the ordinary disk: at least as fast as the fastest
// durable peer, under 32 MiB, a cost of durability (ours with its flush against ours without, in
// the same run) under 1.3x on the archive of 10,000 files, and within 1.15x of the slower of our
// two limits. On NTFS: at least as fast as the fastest durable peer and under 32 MiB; the cost
// of durability is shown there as information. Ends with a markdown table of every archive and
// place. Exit status: 0 when every target is met, 3 when one is not, 1 on an error.
//
// --baseline adds the extractor of another build (this program, built from an earlier commit)
// as one more contender, so that a change is measured against what it replaces in the same run.
//
// The machine may be shared with other work: read the medians, and compare only figures of one
// run.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bench/traced_child.hpp"
#include "core/archive.hpp"
#include "core/archive_internal.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Set by SIGINT, SIGTERM and SIGHUP: the run stops at the next extraction's end, unmounts and
// deletes the NTFS image, and then dies of the same signal.
volatile std::sig_atomic_t g_signal = 0;

void on_signal(int sig) {
  g_signal = sig;
}

struct ArchiveSpec {
  int files;
  long long bytes;  // the fixture's target size
};

constexpr ArchiveSpec kArchives[] = {
    {10000, 1LL << 30},
    {200, 1LL << 30},
    {40000, 4LL << 30},
    {66000, 1LL << 30},
};

// One extraction's inputs.
struct Job {
  std::string archive;
  std::string out;  // not yet existing, unless the contender needs it made
  int files = 0;
  long long unpacked_mib = 0;  // the archive's unpacked size, rounded up
};

struct Contender {
  std::string name;
  std::function<std::vector<std::string>(const Job&)> command;
  bool needs_out_dir = false;
  // Followed by `sync -f`, whose time is added: a peer's output is durable only then.
  bool flush_after = false;
  // A limit of the ordinary disk, not a peer: never the fastest durable peer, and not run on
  // NTFS, whose targets do not use it.
  bool disk_limit = false;
};

// Ours first; the ratios are taken against it. The two limits follow at these places.
constexpr std::size_t kOurs = 0;
constexpr std::size_t kUnflushed = 1;
constexpr std::size_t kDiskWrite = 2;

std::vector<Contender> contenders(const std::string& self, const std::string& baseline) {
  auto extractor = [](std::string program, std::string mode) {
    return [program, mode](const Job& job) {
      return std::vector<std::string>{program, mode, job.archive, job.out,
                                      std::to_string(job.files)};
    };
  };
  std::vector<Contender> out = {
      {"extract_archive", extractor(self, "--extract-once")},
      {"ours, no flush", extractor(self, "--extract-once-unflushed")},
      {"dd conv=fsync",
       [](const Job& job) {
         return std::vector<std::string>{"dd",
                                         "if=/dev/zero",
                                         "of=" + job.out + "/blob",
                                         "bs=1M",
                                         "count=" + std::to_string(job.unpacked_mib),
                                         "conv=fsync",
                                         "status=none"};
       },
       true, false, true},
      {"bsdtar + sync -f",
       [](const Job& job) {
         return std::vector<std::string>{"bsdtar", "-xf", job.archive, "-C", job.out};
       },
       true, true},
      {"7z x + sync -f",
       [](const Job& job) {
         return std::vector<std::string>{"7z", "x", "-y", "-bd", "-o" + job.out, job.archive};
       },
       false, true},
      {"unzip + sync -f",
       [](const Job& job) {
         return std::vector<std::string>{"unzip", "-o", "-q", job.archive, "-d", job.out};
       },
       false, true},
  };
  if (!baseline.empty())
    out.push_back({"baseline", extractor(baseline, "--extract-once")});
  return out;
}

// Where the archives are extracted to.
struct Place {
  std::string name;       // "disk" or "ntfs-3g", as the table shows it
  fs::path out;           // the output folder, removed before each extraction
  std::string flush_dir;  // the folder whose file system the peers' `sync -f` flushes
  bool ntfs = false;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The system's load averages (1, 5, 15 minutes): on a shared machine, the figures' context.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Reads the whole file once so that every contender starts from the same warm page cache.
void warm(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> buf(1 << 20);
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
  }
}

// The child's job: one extraction; exit status 0 only when every expected file was written.
int extract_once(const char* archive, const char* destination, const char* expected, bool durable) {
  zarn::OutputSync sync;
  sync.durable = durable;
  auto n = zarn::extract_archive(archive, destination, {}, sync);
  if (!n) {
    std::fprintf(stderr, "%s\n", n.error().display().c_str());
    return 1;
  }
  return *n == std::strtoull(expected, nullptr, 10) ? 0 : 1;
}

// Checks that an extraction left `files` regular files below `out` (any top folder included).
std::size_t count_files(const fs::path& out) {
  std::size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    if (e.is_regular_file())
      ++n;
  }
  return n;
}

struct ToolRun {
  int exit_code = -1;  // -1 for a failed start or a signal
  std::string output;  // standard output and error together
};

// Runs a helper that is not measured (unzip -Zt, mkntfs, fusermount3) with its output captured,
// for the caller to show when it failed. It gets a process group of its own so that a Ctrl+C,
// which stops the extraction under way, does not also cut short the unmount that follows it.
ToolRun run_tool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ToolRun out;
  int pipe_fd[2] = {-1, -1};
  if (::pipe2(pipe_fd, O_CLOEXEC) != 0)
    return out;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipe_fd[0]);
    ::close(pipe_fd[1]);
    return out;
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(pipe_fd[1], 1);
    ::dup2(pipe_fd[1], 2);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipe_fd[1]);
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(pipe_fd[0], buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      break;
    out.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fd[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status))
    out.exit_code = WEXITSTATUS(status);
  return out;
}

// The archive's unpacked size as its central directory records it: the total of `unzip -Zt`'s
// "N files, M bytes uncompressed". -1 when it cannot be read.
long long unpacked_bytes(const fs::path& archive) {
  ToolRun r = run_tool({"unzip", "-Zt", archive.string()});
  long long files = 0;
  long long bytes = -1;
  if (r.exit_code != 0 ||
      std::sscanf(r.output.c_str(), "%lld files, %lld bytes uncompressed", &files, &bytes) != 2)
    return -1;
  return bytes;
}

// The program's path: PATH first, then the sbin folders, which a root shell reached through su
// or sudo may not have in its PATH although mkntfs lives there.
std::string find_program(const std::string& name) {
  std::vector<std::string> folders;
  if (const char* path = std::getenv("PATH")) {
    std::string all = path;
    std::size_t begin = 0;
    for (;;) {
      std::size_t end = all.find(':', begin);
      folders.push_back(all.substr(begin, end - begin));
      if (end == std::string::npos)
        break;
      begin = end + 1;
    }
  }
  folders.insert(folders.end(), {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
  for (const std::string& folder : folders) {
    if (folder.empty())
      continue;
    const std::string candidate = folder + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return {};
}

constexpr long kFuseSuperMagic = 0x65735546;

bool on_fuse(const fs::path& p) {
  struct statfs s {};
  return ::statfs(p.c_str(), &s) == 0 && static_cast<long>(s.f_type) == kFuseSuperMagic;
}

// Whether something is mounted at `p`, a FUSE mount whose daemon is gone included: every access
// to one of those fails with ENOTCONN.
bool is_mounted(const fs::path& p) {
  struct stat here {};
  struct stat parent {};
  if (::stat(p.c_str(), &here) != 0)
    return errno == ENOTCONN;
  if (::stat(p.parent_path().c_str(), &parent) != 0)
    return false;
  return here.st_dev != parent.st_dev;
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct NtfsTools {
  std::string ntfs3g, mkntfs, fusermount;
};

// Why the NTFS run cannot be made here, or nothing when it can.
std::optional<std::string> ntfs_missing(NtfsTools& tools) {
  if (::geteuid() != 0)
    return "not root (making the NTFS volume and mounting it need root)";
  tools.ntfs3g = find_program("ntfs-3g");
  tools.mkntfs = find_program("mkntfs");
  tools.fusermount = find_program("fusermount3");
  if (tools.ntfs3g.empty() || tools.mkntfs.empty())
    return "ntfs-3g or mkntfs is not installed (Debian package ntfs-3g)";
  if (tools.fusermount.empty())
    return "fusermount3 is not installed (Debian package fuse3)";
  if (::access("/dev/fuse", R_OK | W_OK) != 0)
    return "/dev/fuse is missing";
  return std::nullopt;
}

// An NTFS volume in a sparse image file in DIR, mounted through ntfs-3g as a player's drive
// would be: with no option but the one that keeps ntfs-3g in the foreground as our child.
class NtfsVolume {
 public:
  NtfsVolume(NtfsTools tools, const fs::path& dir)
      : tools_(std::move(tools)),
        image_(dir / "ntfs.img"),
        mount_point_(dir / "ntfs-mnt"),
        log_(dir / "ntfs-3g.log") {}
  NtfsVolume(const NtfsVolume&) = delete;
  NtfsVolume& operator=(const NtfsVolume&) = delete;
  ~NtfsVolume() { unmount(); }

  const fs::path& mount_point() const { return mount_point_; }

  // Makes the image (`bytes` long, sparse), formats and mounts it; false after printing why not.
  bool mount(long long bytes) {
    // DIR is locked, so a mount or an image found here was left by a run that was killed.
    if (is_mounted(mount_point_)) {
      fmt::print("ntfs-3g: {} is still mounted by an earlier run: unmounting it\n",
                 mount_point_.string());
      if (!release())
        return false;
    }
    fs::remove(image_);
    fs::remove(log_);
    fs::create_directories(mount_point_);
    made_ = true;

    auto started = Clock::now();
    { std::ofstream(image_, std::ios::binary | std::ios::trunc); }
    fs::resize_file(image_, static_cast<std::uintmax_t>(bytes));
    ToolRun formatted = run_tool({tools_.mkntfs, "-F", "-Q", "-q", image_.string()});
    if (formatted.exit_code != 0) {
      fmt::print(stderr, "mkntfs failed (status {}):\n{}", formatted.exit_code, formatted.output);
      return false;
    }
    const double format_seconds = seconds_since(started);

    started = Clock::now();
    if (!spawn())
      return false;
    // ntfs-3g mounts from its own thread of control; until the mount point is the FUSE mount,
    // anything written there would land on DIR's disk instead. It took 5 ms here, and 0.4 s once.
    while (!on_fuse(mount_point_)) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        fmt::print(stderr, "ntfs-3g did not mount {} (status {}):\n{}", image_.string(),
                   WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(log_));
        return false;
      }
      if (g_signal != 0)
        return false;
      if (seconds_since(started) > 10.0) {
        fmt::print(stderr, "ntfs-3g did not mount {} within 10 s:\n{}", image_.string(),
                   read_text(log_));
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    fmt::print(
        "ntfs-3g: {} ({:.1f} GiB, sparse) made and formatted in {:.2f} s, mounted on {} in "
        "{:.3f} s\n",
        image_.string(), static_cast<double>(bytes) / (1 << 30), format_seconds,
        mount_point_.string(), seconds_since(started));
    std::fflush(stdout);
    return true;
  }

  // Unmounts, waits for ntfs-3g and deletes the image; does nothing the second time.
  void unmount() {
    if (!made_)
      return;
    made_ = false;
    const auto started = Clock::now();
    const bool was_mounted = is_mounted(mount_point_);
    const bool released = !was_mounted || release();
    const double unmount_seconds = seconds_since(started);
    int status = 0;
    if (pid_ > 0) {
      // An ntfs-3g that never got as far as mounting waits for nothing; it ends on a SIGTERM.
      if (!was_mounted)
        ::kill(pid_, SIGTERM);
      // ntfs-3g closes the volume after the unmount: it took 0.05 s here.
      const auto unmounted = Clock::now();
      while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (seconds_since(unmounted) > 30.0) {
          fmt::print(stderr, "ntfs-3g did not exit within 30 s of the unmount: killing it\n");
          ::kill(pid_, SIGKILL);
          while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
          }
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fmt::print(stderr, "ntfs-3g ended with status {}:\n{}",
                   WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(log_));
    }
    const double exit_seconds = seconds_since(started);
    struct stat image {};
    const bool measured = ::stat(image_.c_str(), &image) == 0;
    if (!released) {
      // Deleting the image under a volume that is still mounted would leave a mount whose
      // image is gone; both are left to the next run, which unmounts first.
      fmt::print(stderr, "could not unmount {}: {} left in place\n", mount_point_.string(),
                 image_.string());
      return;
    }
    std::error_code ec;
    fs::remove(image_, ec);
    fs::remove(log_, ec);
    fs::remove(mount_point_, ec);
    if (pid_ > 0) {
      fmt::print(
          "ntfs-3g: unmounted in {:.3f} s, exited after {:.2f} s; the image held {:.2f} GiB "
          "of the disk; deleted\n",
          unmount_seconds, exit_seconds,
          measured ? static_cast<double>(image.st_blocks) * 512 / (1 << 30) : 0.0);
    }
    pid_ = -1;
  }

 private:
  bool spawn() {
    const std::string image = image_.string();
    const std::string mount_point = mount_point_.string();
    const std::string log = log_.string();
    std::vector<char*> argv = {
        const_cast<char*>("ntfs-3g"),           const_cast<char*>("-o"),
        const_cast<char*>("no_detach"),         const_cast<char*>(image.c_str()),
        const_cast<char*>(mount_point.c_str()), nullptr};
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
      fmt::print(stderr, "could not start ntfs-3g: {}\n", std::strerror(errno));
      return false;
    }
    if (pid_ == 0) {
      // A group of its own keeps a Ctrl+C from unmounting the volume under a running
      // extraction; the unmount is ours to make. Should this program be killed, ntfs-3g gets a
      // SIGTERM, on which it unmounts the volume itself.
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent)
        ::_exit(1);
      const int null_in = ::open("/dev/null", O_RDONLY);
      const int log_out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (null_in >= 0)
        ::dup2(null_in, 0);
      if (log_out >= 0) {
        ::dup2(log_out, 1);
        ::dup2(log_out, 2);
      }
      ::execv(tools_.ntfs3g.c_str(), argv.data());
      ::_exit(127);
    }
    return true;
  }

  // `fusermount3 -u` at the mount point, tried again for a second while it is busy, then lazily.
  bool release() {
    ToolRun r;
    for (int attempt = 0; attempt < 10; ++attempt) {
      r = run_tool({tools_.fusermount, "-u", mount_point_.string()});
      if (r.exit_code == 0 || !is_mounted(mount_point_))
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    fmt::print(stderr, "fusermount3 -u {} failed: {}", mount_point_.string(), r.output);
    r = run_tool({tools_.fusermount, "-u", "-z", mount_point_.string()});
    return r.exit_code == 0 || !is_mounted(mount_point_);
  }

  NtfsTools tools_;
  fs::path image_, mount_point_, log_;
  pid_t pid_ = -1;
  bool made_ = false;
};

std::string format_mib(double mib) {
  return fmt::format("{:.1f} MiB", mib);
}

int interrupted() {
  fmt::print(stderr, "interrupted\n");
  return 1;
}

int run(int argc, char** argv) {
  const fs::path self_path = fs::read_symlink("/proc/self/exe");
  fs::path dir = self_path.parent_path() / "bench-extract-data";
  int runs = 5;
  int only = 0;
  std::string baseline;
  std::string flush_dir;
  bool on_disk = true;
  bool on_ntfs = true;
  bool usage = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string opt = argv[i];
    std::string value = argv[i + 1];
    if (opt == "--dir") {
      dir = value;
    } else if (opt == "--runs") {
      runs = std::max(1, std::atoi(value.c_str()));
    } else if (opt == "--only") {
      only = std::atoi(value.c_str());
    } else if (opt == "--baseline") {
      baseline = fs::absolute(value).string();
    } else if (opt == "--flush-dir") {
      flush_dir = fs::absolute(value).string();
    } else if (opt == "--where" && (value == "disk" || value == "ntfs" || value == "both")) {
      on_disk = value != "ntfs";
      on_ntfs = value != "disk";
    } else {
      usage = true;
    }
  }
  if (usage || argc % 2 == 0) {
    std::fprintf(stderr,
                 "usage: %s [--dir DIR] [--runs N] [--only COUNT] [--baseline PROGRAM] "
                 "[--flush-dir DIR] [--where disk|ntfs|both]\n",
                 argv[0]);
    return 2;
  }
  fs::create_directories(dir);
  dir = fs::absolute(dir);
  // Two runs in one DIR would remove each other's output (and unmount each other's volume).
  const int lock = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    fmt::print(stderr, "another bench-extract is using {}\n", dir.string());
    return 1;
  }
  const std::vector<Contender> all = contenders(self_path.string(), baseline);
  const std::size_t count = all.size();
  const std::string fixture = std::string(ZARN_BENCH_DIR) + "/extract_fixture.py";

  // The archives first: the NTFS image is sized for the largest of them.
  struct Selected {
    ArchiveSpec spec;
    fs::path path;
    long long unpacked = 0;
  };
  std::vector<Selected> selected;
  long long largest = 0;
  for (const ArchiveSpec& spec : kArchives) {
    if (only != 0 && spec.files != only)
      continue;
    fs::path archive = dir / fmt::format("build-{}.zip", spec.files);
    if (!fs::exists(archive)) {
      fmt::print("making {} ({} files, about {} MiB)...\n", archive.string(), spec.files,
                 spec.bytes >> 20);
      std::fflush(stdout);
      bench::ChildRun made =
          bench::run_traced({"python3", fixture, archive.string(), std::to_string(spec.files),
                             std::to_string(spec.bytes)});
      if (g_signal != 0)
        return interrupted();
      if (made.exit_code != 0) {
        fmt::print(stderr, "could not make {}\n", archive.string());
        return 1;
      }
    }
    const long long unpacked = unpacked_bytes(archive);
    if (unpacked < 0) {
      fmt::print(stderr, "could not read the unpacked size of {} (unzip -Zt)\n", archive.string());
      return 1;
    }
    largest = std::max(largest, unpacked);
    selected.push_back({spec, archive, unpacked});
  }

  std::vector<Place> places;
  if (on_disk)
    places.push_back({"disk", dir / "out-disk", flush_dir, false});
  std::optional<NtfsVolume> ntfs;
  if (on_ntfs && !selected.empty()) {
    NtfsTools tools;
    if (std::optional<std::string> missing = ntfs_missing(tools)) {
      fmt::print("NTFS run skipped: {}\n", *missing);
      if (!on_disk)
        return 1;
    } else {
      ntfs.emplace(tools, dir);
      // Twice the largest output and 1 GiB for NTFS's own metadata (its log and the MFT, 1 KiB
      // a file), rounded up to a MiB; sparse, so only what is written takes room on the disk.
      const long long image_bytes =
          ((2 * largest + (1LL << 30)) + (1 << 20) - 1) & ~((1LL << 20) - 1);
      if (!ntfs->mount(image_bytes))
        return g_signal != 0 ? interrupted() : 1;
      places.push_back({"ntfs-3g", ntfs->mount_point() / "out", dir.string(), true});
    }
  }

  std::vector<std::string> table;
  bool all_met = true;
  for (const Selected& archive : selected) {
    const ArchiveSpec& spec = archive.spec;
    const double archive_mib = static_cast<double>(fs::file_size(archive.path)) / (1 << 20);
    const double unpacked_mib = static_cast<double>(archive.unpacked) / (1 << 20);
    for (const Place& place : places) {
      warm(archive.path);
      fmt::print("\n{} on {}: {:.0f} MiB, {} files, {:.0f} MiB unpacked (load average {})\n",
                 archive.path.filename().string(), place.name, archive_mib, spec.files,
                 unpacked_mib, load_average());
      std::fflush(stdout);

      std::vector<std::size_t> active;
      for (std::size_t c = 0; c < count; ++c) {
        if (!(place.ntfs && all[c].disk_limit))
          active.push_back(c);
      }
      const Job job{archive.path.string(), place.out.string(), spec.files,
                    (archive.unpacked + (1 << 20) - 1) >> 20};
      std::vector<std::vector<double>> seconds(count);
      std::vector<long> peak(count, 0);
      for (int r = 0; r < runs; ++r) {
        for (std::size_t k = 0; k < active.size(); ++k) {
          const std::size_t c = active[(k + static_cast<std::size_t>(r)) % active.size()];
          const Contender& who = all[c];
          fs::remove_all(place.out);
          if (who.needs_out_dir)
            fs::create_directories(place.out);
          ::sync();
          if (g_signal != 0)
            return interrupted();
          bench::ChildRun s = bench::run_traced(who.command(job));
          if (g_signal != 0)
            return interrupted();
          if (s.exit_code != 0) {
            fmt::print(stderr, "{} failed (status {})\n", who.name, s.exit_code);
            return 1;
          }
          if (who.flush_after) {
            bench::ChildRun flushed = bench::run_traced(
                {"sync", "-f", place.flush_dir.empty() ? place.out.string() : place.flush_dir});
            if (flushed.exit_code != 0) {
              fmt::print(stderr, "sync -f after {} failed\n", who.name);
              return 1;
            }
            s.seconds += flushed.seconds;
          }
          // Every contender must have written every file (ours checks its own count).
          if (who.flush_after && count_files(place.out) != static_cast<std::size_t>(spec.files)) {
            fmt::print(stderr, "{} wrote {} files, not {}\n", who.name, count_files(place.out),
                       spec.files);
            return 1;
          }
          fmt::print("  run {} {:<16} {:7.3f} s  peak {:6.1f} MiB\n", r + 1, who.name, s.seconds,
                     static_cast<double>(s.peak_kib) / 1024.0);
          std::fflush(stdout);
          seconds[c].push_back(s.seconds);
          peak[c] = std::max(peak[c], s.peak_kib);
        }
      }
      fs::remove_all(place.out);

      const double ours = median(seconds[kOurs]);
      const double unflushed = median(seconds[kUnflushed]);
      const double cost = ours / unflushed;
      double fastest_peer = 0;
      std::string row =
          fmt::format("| {:.0f} MiB, {} files | {} |", archive_mib, spec.files, place.name);
      fmt::print("  medians of {} runs (load average now {}):\n", runs, load_average());
      for (std::size_t c = 0; c < count; ++c) {
        if (seconds[c].empty()) {
          row += " — |";
          continue;
        }
        const double m = median(seconds[c]);
        const double mib = static_cast<double>(peak[c]) / 1024.0;
        if (c == kOurs) {
          fmt::print("    {:<16} {:7.3f} s  peak {:6.1f} MiB\n", all[c].name, m, mib);
        } else {
          if (all[c].flush_after && !all[c].disk_limit)
            fastest_peer = fastest_peer == 0 ? m : std::min(fastest_peer, m);
          fmt::print("    {:<16} {:7.3f} s  peak {:6.1f} MiB  ratio {:.2f}x\n", all[c].name, m, mib,
                     m / ours);
        }
        row += fmt::format(" {:.2f} s, {:.1f} MiB |", m, mib);
      }

      const double ratio = fastest_peer / ours;
      const double our_mib = static_cast<double>(peak[kOurs]) / 1024.0;
      const bool ratio_met = ratio >= 1.0;
      const bool peak_met = our_mib < 32.0;
      // The cost of durability has a target only for the archive of 10,000 files on the
      // ordinary disk. On NTFS it is the file system's more than ours: each fsync that ntfs-3g
      // receives syncs its whole image.
      const bool cost_has_target = !place.ntfs && spec.files == 10000;
      const bool cost_met = !cost_has_target || cost < 1.3;
      auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
      fmt::print("  targets on {}:\n", place.name);
      fmt::print("    fastest durable peer / ours      {:5.2f}x     (>= 1.00)  {}\n", ratio,
                 verdict(ratio_met));
      fmt::print("    peak memory of ours              {:>10}  (< 32)     {}\n",
                 format_mib(our_mib), verdict(peak_met));
      if (cost_has_target) {
        fmt::print("    ours / ours without flush        {:5.2f}x     (< 1.30)   {}\n", cost,
                   verdict(cost_met));
      } else {
        fmt::print("    ours / ours without flush        {:5.2f}x     (information)\n", cost);
      }
      bool met = ratio_met && peak_met && cost_met;
      std::string limit_cell = "—";
      if (!place.ntfs) {
        const double disk_write = median(seconds[kDiskWrite]);
        const double limit = ours / std::max(unflushed, disk_write);
        const bool limit_met = limit <= 1.15;
        met = met && limit_met;
        fmt::print(
            "    ours / slower of its two limits  {:5.2f}x     (<= 1.15)  {}  ({} {:.3f} s, "
            "{} {:.3f} s)\n",
            limit, verdict(limit_met), all[kUnflushed].name, unflushed, all[kDiskWrite].name,
            disk_write);
        limit_cell = fmt::format("{:.2f}x", limit);
      }
      fmt::print("  [{}]\n", met ? "all met" : "NOT all met");
      std::fflush(stdout);
      all_met = all_met && met;
      table.push_back(row + fmt::format(" {:.2f}x | {:.2f}x | {} |", ratio, cost, limit_cell));
    }
  }
  if (ntfs)
    ntfs->unmount();

  fmt::print("\n| archive | where |");
  for (const Contender& c : all)
    fmt::print(" {} |", c.name);
  fmt::print(
      " fastest durable peer / ours | ours / ours without flush | ours / slower of its limits "
      "|\n|---|---|");
  for (std::size_t c = 0; c < count + 3; ++c)
    fmt::print("---|");
  fmt::print("\n");
  for (const std::string& row : table)
    fmt::print("{}\n", row);
  return all_met ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--extract-once")
    return extract_once(argv[2], argv[3], argv[4], true);
  if (argc == 5 && std::string(argv[1]) == "--extract-once-unflushed")
    return extract_once(argv[2], argv[3], argv[4], false);
  if (argc >= 3 && std::string(argv[1]) == "--peak") {
    bench::ChildRun r = bench::run_traced(std::vector<std::string>(argv + 2, argv + argc));
    fmt::print("{:.3f} s, peak {} KiB, exit {}\n", r.seconds, r.peak_kib, r.exit_code);
    return r.exit_code;
  }

  struct sigaction action {};
  action.sa_handler = on_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    ::sigaction(sig, &action, nullptr);

  int status = 1;
  try {
    // The NTFS volume is unmounted as run() returns, on an error too.
    status = run(argc, argv);
  } catch (const std::exception& e) {
    fmt::print(stderr, "{}\n", e.what());
    status = 1;
  }
  std::fflush(stdout);
  if (g_signal != 0) {
    ::signal(g_signal, SIG_DFL);
    ::raise(g_signal);
  }
  return status;
}
