// bench-download [--size-mib N] [--runs N] [--dir DIR]
//
// Serves one file of N MiB (default 1024) from the studio program on loopback and fetches it,
// in turns, with five contenders, each in a process of its own:
//   engine         the launcher's download engine (download, SHA-256 while writing, fsync,
//                  rename)
//   curl|tee|dgst  `curl -s URL | tee FILE | openssl dgst -sha256`, then `sync FILE`: the
//                  durable, hashed download a user would build by hand
//   curl+sync      `curl -s -o FILE URL`, then `sync FILE`: durable, not hashed
//   curl+sha       `curl -s -o FILE URL` followed by `sha256sum FILE`
//   curl           `curl -s -o FILE URL` alone
// The order rotates from run to run, and the disk is flushed (sync) before every contender so
// that one's write-back does not slow the next. Prints every run, the median time, throughput
// and peak memory (each process's own, see bench/traced_child.hpp; shown for the contenders
// that are one process) of each contender, and the engine's ratio against each. Each
// contender's digest is checked against the others.
#include <signal.h>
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
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/traced_child.hpp"
#include "core/download.hpp"
#include "core/http.hpp"
#include "core/source.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// The child role: one engine download, digest on standard output.
int engine_main(const std::string& url_text, const std::string& target) {
  auto client = zarn::HttpClient::create(std::nullopt);
  auto location = zarn::SourceLocation::parse(url_text);
  if (!client || !location)
    return 1;
  auto digest = zarn::download_file(nullptr, *client, *location, target);
  if (!digest) {
    std::fprintf(stderr, "%s\n", digest.error().display().c_str());
    return 1;
  }
  std::printf("%s\n", digest->c_str());
  return 0;
}

bool make_source(const fs::path& file, std::uint64_t bytes) {
  std::ofstream out(file, std::ios::binary);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB of pseudo-random words
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::uint64_t written = 0; written < bytes;) {
    for (auto& w : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    const std::uint64_t n = std::min<std::uint64_t>(bytes - written, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    written += n;
  }
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--engine")
    return engine_main(argv[2], argv[3]);

  std::uint64_t size_mib = 1024;
  int runs = 3;
  fs::path dir = fs::temp_directory_path() / fmt::format("zarn-bench-download-{}", ::getpid());
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    if (arg == "--size-mib") {
      size_mib = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (arg == "--runs") {
      runs = std::atoi(argv[i + 1]);
    } else if (arg == "--dir") {
      dir = argv[i + 1];
    } else {
      std::fprintf(stderr, "usage: bench-download [--size-mib N] [--runs N] [--dir DIR]\n");
      return 2;
    }
  }
  if (runs < 1 || size_mib < 1)
    return 2;
  fs::create_directories(dir / "www");
  const std::uint64_t bytes = size_mib * 1024 * 1024;
  std::printf("preparing %llu MiB in %s\n", static_cast<unsigned long long>(size_mib), dir.c_str());
  if (!make_source(dir / "www" / "build.zip", bytes))
    return 1;

  // The studio program serves the file; its first line names its address.
  int pipe_fd[2];
  if (::pipe(pipe_fd) != 0)
    return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fd[0]);
  const std::string root = (dir / "www").string();
  const char* studio_argv[] = {ZARN_STUDIO_EXE, "--root", root.c_str(), "--port", "0", nullptr};
  pid_t studio = 0;
  if (::posix_spawn(&studio, ZARN_STUDIO_EXE, &actions, nullptr,
                    const_cast<char* const*>(studio_argv), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", ZARN_STUDIO_EXE);
    return 1;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fd[1]);
  std::string line;
  char ch = 0;
  while (::read(pipe_fd[0], &ch, 1) == 1 && ch != '\n')
    line += ch;
  const std::string prefix = "studio listening on ";
  if (!line.starts_with(prefix)) {
    std::fprintf(stderr, "studio did not start: %s\n", line.c_str());
    return 1;
  }
  const std::string url = line.substr(prefix.size()) + "/build.zip";

  // Loopback traffic must not go through a proxy a developer has set.
  ::setenv("NO_PROXY", "*", 1);
  ::setenv("no_proxy", "*", 1);

  const std::string self = fs::canonical("/proc/self/exe").string();
  const std::string target = (dir / "target.zip").string();
  struct Contender {
    const char* name;
    std::vector<std::string> command;
    bool prints_digest;  // else its file is taken as it is
    bool one_process;    // else a shell runs several, and the peak is only the shell's
  };
  const std::vector<Contender> contenders = {
      {"engine", {self, "--engine", url, target}, true, true},
      {"curl | tee | openssl dgst, sync",
       {"bash", "-c",
        "set -o pipefail; curl -s \"$2\" | tee \"$1\" | openssl dgst -sha256 -r && sync \"$1\"",
        "bash", target, url},
       true,
       false},
      {"curl, sync",
       {"sh", "-c", "curl -s -o \"$1\" \"$2\" && sync \"$1\"", "sh", target, url},
       false,
       false},
      {"curl + sha256sum",
       {"sh", "-c", "curl -s -o \"$1\" \"$2\" && sha256sum \"$1\"", "sh", target, url},
       true,
       false},
      {"curl", {"curl", "-s", "-o", target, url}, false, true},
  };
  const std::size_t count = contenders.size();
  std::vector<std::vector<double>> seconds(count);
  std::vector<long> peak(count, 0);
  std::string digest;
  bool agreed = true;
  for (int i = 0; i < runs && agreed; ++i) {
    std::printf("run %d:", i + 1);
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t c = (k + static_cast<std::size_t>(i)) % count;
      fs::remove(target);
      ::sync();
      bench::ChildRun r = bench::run_traced(contenders[c].command, true);
      if (r.exit_code != 0) {
        std::fprintf(stderr, "\n%s failed (status %d)\n", contenders[c].name, r.exit_code);
        agreed = false;
        break;
      }
      if (contenders[c].prints_digest) {
        const std::string d = r.output.substr(0, 64);
        if (!digest.empty() && d != digest)
          agreed = false;
        digest = d;
      }
      seconds[c].push_back(r.seconds);
      peak[c] = std::max(peak[c], r.peak_kib);
      std::printf("  %s %.2f s;", contenders[c].name, r.seconds);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  fs::remove(target);
  ::kill(studio, SIGTERM);
  ::waitpid(studio, nullptr, 0);
  fs::remove_all(dir);
  if (!agreed || seconds[0].empty()) {
    std::fprintf(stderr, "benchmark failed: runs did not complete or digests differ\n");
    return 1;
  }

  const double mib = static_cast<double>(size_mib);
  const double engine = median(seconds[0]);
  std::printf("size %llu MiB, %zu runs, medians:\n", static_cast<unsigned long long>(size_mib),
              seconds[0].size());
  for (std::size_t c = 0; c < count; ++c) {
    const double m = median(seconds[c]);
    std::printf("  %-32s %6.2f s %8.1f MiB/s", contenders[c].name, m, mib / m);
    if (contenders[c].one_process)
      std::printf("  peak %5.1f MiB", static_cast<double>(peak[c]) / 1024.0);
    if (c > 0)
      std::printf("  engine ratio %.2fx", m / engine);
    std::printf("\n");
  }
  std::printf(
      "targets: engine ratio >= 1.0x against curl | tee | openssl dgst, sync; engine "
      "peak < 32 MiB\n");
  return 0;
}
