// Extraction speed and memory against the unpackers a user would pick instead, side by side on
// the same archives in the same run, each as a durable job: an extraction counts as done when
// its output is on stable storage. Ours flushes its own output (extract_archive returns only
// then); each peer is followed by `sync -f` on the output folder, which is added to its time.
// Ours also runs once more without its flush, to show what durability costs.
//
//   bench-extract [--dir DIR] [--runs N] [--only COUNT] [--baseline PROGRAM] [--flush-dir DIR]
//   bench-extract --peak PROGRAM ARGS...   (one traced run: seconds and peak memory)
//
// --flush-dir names the folder whose file system the peers' `sync -f` flushes, when that is not
// the output's: on a FUSE mount the kernel does not pass syncfs on, so there it must be the
// folder under the mount where the data really lands.
//
// Makes (once, kept in DIR: delete it when done) four build archives: 10,000 files in about
// 1 GiB, 200 files in about 1 GiB, 40,000 files in about 4 GiB and 66,000 files in about
// 1.2 GiB (asked for 1 GiB: so many small files compress less); about 14 GB of scratch space
// in all. DIR defaults to bench-extract-data beside this program, inside the build folder.
// Each run extracts an archive with every contender into a
// fresh folder, in an order that rotates from run to run; before each extraction the previous
// output is removed and the disk is flushed (sync), so that one contender's write-back does not
// slow the next. Every extraction runs in a child process whose own peak memory is read (see
// traced_child.hpp). Prints every run, then per archive the median time and the peak memory of
// every contender and the ratio of each peer's time to ours (1.0 or more: we are at least as
// fast), and the cost of durability (ours with its flush against ours without, in the same
// run). The targets: at least as fast as the fastest durable peer, under 32 MiB, and a cost of
// durability under 1.3x on the archive of 10,000 files.
//
// --baseline adds the extractor of another build (this program, built from an earlier commit)
// as one more contender, so that a change is measured against what it replaces in the same run.
//
// The machine may be shared with other work: read the medians, and compare only figures of one
// run.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/traced_child.hpp"
#include "core/archive.hpp"
#include "core/archive_internal.hpp"

namespace {

namespace fs = std::filesystem;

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

struct Contender {
  std::string name;
  // The command for one extraction of `archive` into the (not yet existing) folder `out`.
  std::function<std::vector<std::string>(const std::string& archive, const std::string& out,
                                         int files)>
      command;
  bool needs_out_dir = false;
  // Followed by `sync -f`, whose time is added: a peer's output is durable only then.
  bool flush_after = false;
};

// Ours first; the ratios are taken against it.
std::vector<Contender> contenders(const std::string& self, const std::string& baseline) {
  auto extractor = [](std::string program, std::string mode) {
    return [program, mode](const std::string& archive, const std::string& out, int files) {
      return std::vector<std::string>{program, mode, archive, out, std::to_string(files)};
    };
  };
  std::vector<Contender> out = {
      {"extract_archive", extractor(self, "--extract-once")},
      {"ours, no flush", extractor(self, "--extract-once-unflushed")},
      {"bsdtar + sync -f",
       [](const std::string& archive, const std::string& out_dir, int) {
         return std::vector<std::string>{"bsdtar", "-xf", archive, "-C", out_dir};
       },
       true, true},
      {"7z x + sync -f",
       [](const std::string& archive, const std::string& out_dir, int) {
         return std::vector<std::string>{"7z", "x", "-y", "-bd", "-o" + out_dir, archive};
       },
       false, true},
      {"unzip + sync -f",
       [](const std::string& archive, const std::string& out_dir, int) {
         return std::vector<std::string>{"unzip", "-o", "-q", archive, "-d", out_dir};
       },
       false, true},
  };
  if (!baseline.empty())
    out.push_back({"baseline", extractor(baseline, "--extract-once")});
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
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

  const fs::path self_path = fs::read_symlink("/proc/self/exe");
  fs::path dir = self_path.parent_path() / "bench-extract-data";
  int runs = 5;
  int only = 0;
  std::string baseline;
  std::string flush_dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string opt = argv[i];
    if (opt == "--dir") {
      dir = argv[i + 1];
    } else if (opt == "--runs") {
      runs = std::max(1, std::atoi(argv[i + 1]));
    } else if (opt == "--only") {
      only = std::atoi(argv[i + 1]);
    } else if (opt == "--baseline") {
      baseline = fs::absolute(argv[i + 1]).string();
    } else if (opt == "--flush-dir") {
      flush_dir = fs::absolute(argv[i + 1]).string();
    } else {
      std::fprintf(stderr,
                   "usage: %s [--dir DIR] [--runs N] [--only COUNT] [--baseline PROGRAM] "
                   "[--flush-dir DIR]\n",
                   argv[0]);
      return 2;
    }
  }
  fs::create_directories(dir);
  dir = fs::absolute(dir);
  const std::vector<Contender> all = contenders(self_path.string(), baseline);
  const std::size_t count = all.size();
  const std::string fixture = std::string(ZARN_BENCH_DIR) + "/extract_fixture.py";

  std::vector<std::string> table;
  bool all_met = true;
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
      if (made.exit_code != 0) {
        fmt::print(stderr, "could not make {}\n", archive.string());
        return 1;
      }
    }
    warm(archive);
    const double archive_mib = static_cast<double>(fs::file_size(archive)) / (1 << 20);
    fmt::print("\n{}: {:.0f} MiB, {} files (load average {})\n", archive.filename().string(),
               archive_mib, spec.files, load_average());
    std::fflush(stdout);

    std::vector<std::vector<double>> seconds(count);
    std::vector<long> peak(count, 0);
    const fs::path out = dir / "out";
    for (int r = 0; r < runs; ++r) {
      for (std::size_t k = 0; k < count; ++k) {
        const std::size_t c = (k + static_cast<std::size_t>(r)) % count;
        const Contender& who = all[c];
        fs::remove_all(out);
        if (who.needs_out_dir)
          fs::create_directories(out);
        ::sync();
        bench::ChildRun s =
            bench::run_traced(who.command(archive.string(), out.string(), spec.files));
        if (s.exit_code != 0) {
          fmt::print(stderr, "{} failed (status {})\n", who.name, s.exit_code);
          return 1;
        }
        if (who.flush_after) {
          bench::ChildRun flushed =
              bench::run_traced({"sync", "-f", flush_dir.empty() ? out.string() : flush_dir});
          if (flushed.exit_code != 0) {
            fmt::print(stderr, "sync -f after {} failed\n", who.name);
            return 1;
          }
          s.seconds += flushed.seconds;
        }
        // Every contender must have written every file (ours checks its own count).
        if (who.flush_after && count_files(out) != static_cast<std::size_t>(spec.files)) {
          fmt::print(stderr, "{} wrote {} files, not {}\n", who.name, count_files(out), spec.files);
          return 1;
        }
        fmt::print("  run {} {:<16} {:7.3f} s  peak {:6.1f} MiB\n", r + 1, who.name, s.seconds,
                   static_cast<double>(s.peak_kib) / 1024.0);
        std::fflush(stdout);
        seconds[c].push_back(s.seconds);
        peak[c] = std::max(peak[c], s.peak_kib);
      }
    }
    fs::remove_all(out);

    const double ours = median(seconds[0]);
    const double cost = ours / median(seconds[1]);
    double fastest_peer = 0;
    std::string row = fmt::format("| {:.0f} MiB, {} files |", archive_mib, spec.files);
    fmt::print("  medians of {} runs (load average now {}):\n", runs, load_average());
    for (std::size_t c = 0; c < count; ++c) {
      const double m = median(seconds[c]);
      const double mib = static_cast<double>(peak[c]) / 1024.0;
      if (c == 0) {
        fmt::print("    {:<16} {:7.3f} s  peak {:6.1f} MiB\n", all[c].name, m, mib);
      } else {
        if (all[c].flush_after)
          fastest_peer = fastest_peer == 0 ? m : std::min(fastest_peer, m);
        fmt::print("    {:<16} {:7.3f} s  peak {:6.1f} MiB  ratio {:.2f}x\n", all[c].name, m, mib,
                   m / ours);
      }
      row += fmt::format(" {:.2f} s, {:.1f} MiB |", m, mib);
    }
    const double ratio = fastest_peer / ours;
    const double our_mib = static_cast<double>(peak[0]) / 1024.0;
    const bool cost_met = spec.files != 10000 || cost < 1.3;
    const bool met = ratio >= 1.0 && our_mib < 32.0 && cost_met;
    all_met = all_met && met;
    fmt::print(
        "  against the fastest durable peer: {:.2f}x (target >= 1.00); peak {:.1f} MiB (target < "
        "32); cost of durability {:.2f}x{}  [{}]\n",
        ratio, our_mib, cost, spec.files == 10000 ? " (target < 1.30)" : "",
        met ? "met" : "NOT met");
    table.push_back(row + fmt::format(" {:.2f}x | {:.2f}x |", ratio, cost));
  }

  fmt::print("\n| archive |");
  for (const Contender& c : all)
    fmt::print(" {} |", c.name);
  fmt::print(" fastest durable peer / ours | ours / ours without flush |\n|---|");
  for (std::size_t c = 0; c <= count + 1; ++c)
    fmt::print("---|");
  fmt::print("\n");
  for (const std::string& row : table)
    fmt::print("{}\n", row);
  return all_met ? 0 : 3;
}
