// Runs a benchmark contender as a child process and reads the peak resident memory of that
// process alone.
//
// The kernel's own figure (ru_maxrss from wait4, which /usr/bin/time reports) counts the pages
// of the process that was replaced by exec, because the old address space's high-water mark is
// carried over: after posix_spawn, whose child shares the parent's memory until exec, a tool
// then "uses" the benchmark's own pages too (unzip showed 6.9 MiB that way against 3.3 MiB
// under /usr/bin/time). So the child is traced, stopped by the kernel just before it exits, and
// the high-water mark of its final address space (VmHWM) is read then. A tool that is a shell
// script exec'ing the real program is measured as that program.
#pragma once

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

struct ChildRun {
  double seconds = 0;  // wall time from start to exit
  long peak_kib = 0;   // VmHWM of the process when it exited
  int exit_code = -1;  // the exit status, -1 for a failed start or a signal
  std::string output;  // standard output, when asked to capture it
};

inline long vm_hwm_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0)
      return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Runs args[0] (searched in PATH) with the other elements as its arguments. Standard output is
// captured when `capture` is set, else discarded; standard error stays the benchmark's.
inline ChildRun run_traced(const std::vector<std::string>& args, bool capture = false) {
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  ChildRun out;
  int pipe_fd[2] = {-1, -1};
  if (capture && ::pipe2(pipe_fd, O_CLOEXEC) != 0)
    return out;
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid < 0)
    return out;
  if (pid == 0) {
    int sink = capture ? pipe_fd[1] : ::open("/dev/null", O_WRONLY);
    if (sink >= 0)
      ::dup2(sink, 1);
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  if (capture)
    ::close(pipe_fd[1]);

  bool options_set = false;
  int status = 0;
  for (;;) {
    // Output is drained between stops; a contender that writes more than a pipe holds before it
    // exits would block here, which none of ours does (they print a digest or nothing).
    if (::waitpid(pid, &status, 0) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status))
      break;
    if (!WIFSTOPPED(status))
      continue;
    const int sig = WSTOPSIG(status);
    const int event = status >> 16;
    int deliver = 0;
    if (sig == SIGTRAP && !options_set) {
      // The stop after the first exec: from now on stop at exit, and report later execs as events.
      ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
               PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
      options_set = true;
    } else if (sig == SIGTRAP && event == PTRACE_EVENT_EXIT) {
      out.peak_kib = vm_hwm_kib(pid);
    } else if (sig == SIGTRAP && event != 0) {
      // another exec (a script starting the real program): nothing to deliver
    } else {
      deliver = sig;
    }
    ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
  }
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (WIFEXITED(status))
    out.exit_code = WEXITSTATUS(status);
  if (capture) {
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(pipe_fd[0], buffer, sizeof buffer)) > 0)
      out.output.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fd[0]);
  }
  return out;
}

}  // namespace bench
