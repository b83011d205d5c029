// Extraction speed and memory against `unzip -o -q`, side by side on the same archives.
//
//   zarn_bench_extract [--dir DIR] [--runs N]
//
// Makes (once, kept in DIR) two build archives of about 1 GiB: one of 10,000 files and one of
// 200 files. Each run extracts an archive with both tools, in alternating order, into a fresh
// folder; the page cache is flushed to disk between runs so that one tool's dirty pages do not
// slow the other. Every extraction runs in a child process so that its peak resident memory can
// be read from the kernel. Prints every run, then the medians, the speed ratio (unzip's time over
// ours: 1.0 or more means we are at least as fast) and the peak memory of each tool.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/archive.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Sample {
  double seconds = 0;
  long peak_kib = 0;
  int status = 0;
};

// Starts argv, waits for it and reports its wall time, exit status and peak resident memory.
Sample run_child(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    return Sample{0, 0, -1};
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  auto stop = std::chrono::steady_clock::now();
  return Sample{std::chrono::duration<double>(stop - start).count(), usage.ru_maxrss,
                WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Reads the whole file once so that both tools start from a warm page cache.
void warm(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> buf(1 << 20);
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
  }
}

// The child's job: one extraction; exit status 0 only when every expected file was written.
int extract_once(const char* archive, const char* destination, const char* expected) {
  auto n = zarn::extract_archive(archive, destination);
  if (!n) {
    std::fprintf(stderr, "%s\n", n.error().display().c_str());
    return 1;
  }
  return *n == std::strtoull(expected, nullptr, 10) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--extract-once") {
    return extract_once(argv[2], argv[3], argv[4]);
  }

  fs::path dir = "bench-extract-data";
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string opt = argv[i];
    if (opt == "--dir") {
      dir = argv[i + 1];
    } else if (opt == "--runs") {
      runs = std::max(1, std::atoi(argv[i + 1]));
    } else {
      std::fprintf(stderr, "usage: %s [--dir DIR] [--runs N]\n", argv[0]);
      return 2;
    }
  }
  fs::create_directories(dir);
  dir = fs::absolute(dir);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string fixture = std::string(ZARN_BENCH_DIR) + "/extract_fixture.py";
  constexpr long long kArchiveBytes = 1LL << 30;

  bool all_met = true;
  for (int count : {10000, 200}) {
    fs::path archive = dir / fmt::format("build-{}.zip", count);
    if (!fs::exists(archive)) {
      fmt::print("making {} ({} files, about 1 GiB)...\n", archive.string(), count);
      std::fflush(stdout);
      Sample made = run_child({"python3", fixture, archive.string(), std::to_string(count),
                               std::to_string(kArchiveBytes)});
      if (made.status != 0) {
        fmt::print(stderr, "could not make {}\n", archive.string());
        return 1;
      }
    }
    warm(archive);
    fmt::print("\n{}: {:.0f} MiB, {} files\n", archive.filename().string(),
               static_cast<double>(fs::file_size(archive)) / (1 << 20), count);

    std::vector<double> ours, theirs;
    long ours_peak = 0, theirs_peak = 0;
    for (int r = 0; r < runs; ++r) {
      for (int k = 0; k < 2; ++k) {
        bool mine = (k == 0) == (r % 2 == 0);
        fs::path out = dir / (mine ? "out-zarn" : "out-unzip");
        fs::remove_all(out);
        ::sync();
        Sample s = mine ? run_child({self, "--extract-once", archive.string(), out.string(),
                                     std::to_string(count)})
                        : run_child({"unzip", "-o", "-q", archive.string(), "-d", out.string()});
        if (s.status != 0) {
          fmt::print(stderr, "{} failed (status {})\n", mine ? "extract_archive" : "unzip",
                     s.status);
          return 1;
        }
        fmt::print("  run {} {:<15} {:7.3f} s  peak {:6.1f} MiB\n", r + 1,
                   mine ? "extract_archive" : "unzip -o -q", s.seconds, s.peak_kib / 1024.0);
        (mine ? ours : theirs).push_back(s.seconds);
        long& peak = mine ? ours_peak : theirs_peak;
        peak = std::max(peak, s.peak_kib);
      }
    }
    fs::remove_all(dir / "out-zarn");
    fs::remove_all(dir / "out-unzip");

    double mo = median(ours), mt = median(theirs);
    double ratio = mt / mo;
    double peak_mib = ours_peak / 1024.0;
    bool met = ratio >= 1.0 && peak_mib < 32.0;
    all_met = all_met && met;
    fmt::print(
        "  median: extract_archive {:.3f} s, unzip {:.3f} s; speed ratio {:.2f}x unzip "
        "(target >= 1.00)\n"
        "  peak resident memory: extract_archive {:.1f} MiB (target < 32), unzip {:.1f} MiB  "
        "[{}]\n",
        mo, mt, ratio, peak_mib, theirs_peak / 1024.0, met ? "met" : "NOT met");
  }
  return all_met ? 0 : 3;
}
