// bench_download [--size-mib N] [--runs N] [--dir DIR]
//
// Serves one file of N MiB (default 1024) from the studio program on loopback and fetches it,
// in turns, with three contenders, each in a process of its own:
//   engine     the launcher's download engine (download, SHA-256 while writing, fsync, rename)
//   curl+sha   `curl -s -o FILE URL` followed by `sha256sum FILE`
//   curl       `curl -s -o FILE URL` alone
// and prints the median throughput of each, the engine's ratio against the other two, and the
// engine process's peak resident memory. Each contender's digest is checked against the others.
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

#include "core/download.hpp"
#include "core/http.hpp"
#include "core/source.hpp"

// Both spawns below pass this environment on, so every child inherits the NO_PROXY settings that
// main makes before the runs.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The default value, with ok false and no output, is what run returns when the pipe or the spawn
// fails.
struct RunResult {
  double seconds = 0;
  long max_rss_kib = 0;
  std::string output;
  bool ok = false;
};

// Runs argv with its standard output captured; waits and collects its resource use.
RunResult run(const std::vector<std::string>& args) {
  int pipe_fd[2];
  if (::pipe(pipe_fd) != 0)
    return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe's write end, and its copy of the read end is
  // closed so that only the parent reads.
  posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fd[0]);
  std::vector<char*> argv;
  for (const auto& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The clock starts before the spawn, so process start-up and exec count toward seconds.
  const auto started = Clock::now();
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  // The parent closes its own write end before reading; otherwise the read loop would never see
  // end of file after the child exits.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fd[1]);
  RunResult out;
  if (rc != 0) {
    ::close(pipe_fd[0]);
    return out;
  }
  char buffer[4096];
  ssize_t n = 0;
  // Output is drained before waiting, so a child that writes more than the pipe holds does not
  // block. The loop ends on end of file or on any read error.
  while ((n = ::read(pipe_fd[0], buffer, sizeof buffer)) > 0)
    out.output.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fd[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  out.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  out.max_rss_kib = usage.ru_maxrss;
  // A child killed by a signal, or exiting nonzero, counts as failed.
  out.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

// Taking the vector by value leaves the caller's order untouched. For {3,1,2,4}, sorting gives
// 1,2,3,4, m is 2, and the result is (2+3)/2 = 2.5. It needs at least one value, and main calls it
// only after checking that engine_s is not empty.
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
  // The digest is printed alone on standard output, where the parent compares its first 64
  // characters. Errors go to standard error, which is not captured.
  auto digest = zarn::download_file(nullptr, *client, *location, target);
  if (!digest) {
    std::fprintf(stderr, "%s\n", digest.error().display().c_str());
    return 1;
  }
  std::printf("%s\n", digest->c_str());
  return 0;
}

// The xorshift state always starts from the same seed, so equal sizes give identical files. The
// last block is trimmed: for 1.5 MiB, the writes are 1,048,576 and then 524,288 bytes. The stream
// state, false after a failed open or write, is returned.
bool make_source(const fs::path& file, std::uint64_t bytes) {
  std::ofstream out(file, std::ios::binary);
  // 1 << 17 words of 8 bytes each make 1 MiB.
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
  // The benchmark runs its own executable in this role, so the engine's time and peak memory are
  // measured in a process apart from the parent's.
  if (argc == 4 && std::string(argv[1]) == "--engine")
    return engine_main(argv[2], argv[3]);

  std::uint64_t size_mib = 1024;
  int runs = 3;
  fs::path dir = fs::temp_directory_path() / fmt::format("zarn-bench-download-{}", ::getpid());
  // Options are read in pairs, and a final option with no value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    if (arg == "--size-mib") {
      size_mib = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (arg == "--runs") {
      runs = std::atoi(argv[i + 1]);
    } else if (arg == "--dir") {
      dir = argv[i + 1];
    } else {
      std::fprintf(stderr, "usage: bench_download [--size-mib N] [--runs N] [--dir DIR]\n");
      return 2;
    }
  }
  // Non-numeric values parse as 0 and are rejected here with status 2.
  if (runs < 1 || size_mib < 1)
    return 2;
  fs::create_directories(dir / "www");
  // The default of 1024 gives 1,073,741,824 bytes.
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
  char c = 0;
  // Reading one byte at a time consumes nothing past the address line; end of file also ends the
  // line.
  while (::read(pipe_fd[0], &c, 1) == 1 && c != '\n')
    line += c;
  const std::string prefix = "studio listening on ";
  if (!line.starts_with(prefix)) {
    std::fprintf(stderr, "studio did not start: %s\n", line.c_str());
    return 1;
  }
  const std::string url = line.substr(prefix.size()) + "/build.zip";

  // Loopback traffic must not go through a proxy a developer has set.
  ::setenv("NO_PROXY", "*", 1);
  ::setenv("no_proxy", "*", 1);

  // The resolved path lets each run start this program again with --engine.
  const std::string self = fs::canonical("/proc/self/exe").string();
  const fs::path target = dir / "target.zip";
  std::vector<double> engine_s, pipeline_s, curl_s;
  long engine_rss = 0;
  std::string digest;
  bool agreed = true;
  // Each contender starts with no target file and leaves none behind, in the same order every run.
  for (int i = 0; i < runs; ++i) {
    fs::remove(target);
    auto e = run({self, "--engine", url, target.string()});
    fs::remove(target);
    auto p = run(
        {"sh", "-c", "curl -s -o \"$1\" \"$2\" && sha256sum \"$1\"", "sh", target.string(), url});
    fs::remove(target);
    auto k = run({"curl", "-s", "-o", target.string(), url});
    fs::remove(target);
    // Any failed contender ends the loop, and clearing agreed makes the program exit 1 after
    // cleanup.
    if (!e.ok || !p.ok || !k.ok) {
      std::fprintf(stderr, "run %d failed (engine %d, curl+sha %d, curl %d)\n", i + 1, e.ok, p.ok,
                   k.ok);
      agreed = false;
      break;
    }
    // The first 64 characters are the engine's hex digest and the leading field of sha256sum's
    // line. They must also equal the previous run's digest.
    const std::string ed = e.output.substr(0, 64);
    if (ed != p.output.substr(0, 64) || (!digest.empty() && ed != digest))
      agreed = false;
    digest = ed;
    engine_s.push_back(e.seconds);
    pipeline_s.push_back(p.seconds);
    curl_s.push_back(k.seconds);
    engine_rss = std::max(engine_rss, e.max_rss_kib);
    std::printf("run %d: engine %.2f s, curl+sha256sum %.2f s, curl %.2f s\n", i + 1, e.seconds,
                p.seconds, k.seconds);
    std::fflush(stdout);
  }
  ::kill(studio, SIGTERM);
  ::waitpid(studio, nullptr, 0);
  // The server is stopped and the whole folder, source file included, is removed before the
  // results are judged, including on failure.
  fs::remove_all(dir);
  if (!agreed || engine_s.empty()) {
    std::fprintf(stderr, "benchmark failed: runs did not complete or digests differ\n");
    return 1;
  }

  const double mib = static_cast<double>(size_mib);
  // Throughput is the size over the median time: 1024 MiB at a median of 2.0 s gives 512 MiB/s.
  const double engine = mib / median(engine_s);
  const double pipeline = mib / median(pipeline_s);
  const double plain = mib / median(curl_s);
  std::printf("size %llu MiB, %d runs, medians:\n", static_cast<unsigned long long>(size_mib),
              static_cast<int>(engine_s.size()));
  std::printf("  engine (download + SHA-256 + fsync)  %8.1f MiB/s\n", engine);
  std::printf("  curl -s -o + sha256sum               %8.1f MiB/s\n", pipeline);
  std::printf("  curl -s -o                           %8.1f MiB/s\n", plain);
  std::printf("ratio engine / (curl + sha256sum): %.2fx (target >= 1.0x)\n", engine / pipeline);
  std::printf("ratio engine / curl:               %.2fx (target >= 0.9x)\n", engine / plain);
  // engine_rss is the largest ru_maxrss across runs, in KiB, so dividing by 1024 gives MiB.
  std::printf("engine peak RSS: %.1f MiB (target < 32 MiB)\n",
              static_cast<double>(engine_rss) / 1024.0);
  return 0;
}
