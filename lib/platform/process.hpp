// Starting another program and waiting for it to end.
//
// A started program gets exactly the arguments it is given, each as one argument (no shell, no
// splitting, no quoting), the environment of this process unchanged, the default disposition of
// every signal and an empty signal mask, and none of this process's open descriptors other than
// the three standard streams (and those only when asked for). Nothing here knows what the program
// is; failures carry the operating system's error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <tl/expected.hpp>

namespace platform {

// What the started program finds as its standard input, output and error (all three alike).
enum class StandardStreams {
  // The null device: reading gives end of file, writing is discarded.
  Null,
  // The same streams as this process.
  Inherit,
};

struct StartOptions {
  // The program file. A relative path is taken relative to this process's working folder at the
  // time of the call (never relative to `working_dir`); there is no search through PATH.
  std::filesystem::path program;
  // The arguments after the program's own name, in order. The program sees `program` as its
  // argument zero.
  std::vector<std::string> arguments;
  // The started program's working folder; empty keeps this process's working folder.
  std::filesystem::path working_dir;
  StandardStreams streams = StandardStreams::Null;
  // Starts the program in a session (and process group) of its own, with no controlling
  // terminal, so that it outlives this process and no signal meant for this process's terminal
  // or group reaches it.
  bool own_session = false;
};

// A started program, owned until it has been waited for. Move-only.
//
// Dropping a Process that was not waited for neither stops nor detaches the program: it goes on
// running, and when it ends it stays an unreaped entry of this process's children until this
// process ends. Waiting is what releases it.
class Process {
 public:
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() = default;

  // The process id the system gave the program.
  std::uint32_t id() const { return id_; }

  // Blocks the calling thread, without any time limit, until the program has ended, and tells how
  // it ended: its exit status (0 to 255 on Linux), or -N when signal N killed it. May run on any
  // thread, but only once per program: a second wait, or a wait for a program that something
  // else in this process has already reaped, fails (ECHILD on Linux).
  tl::expected<int, std::error_code> wait();

 private:
  friend tl::expected<Process, std::error_code> start_process(const StartOptions& options);
  explicit Process(std::uint32_t id) : id_(id) {}

  std::uint32_t id_ = 0;
  bool waited_ = false;
};

// Starts the program and returns without waiting for it. Fails with the system's error when the
// program cannot be started: the file is missing (ENOENT), not permitted (EACCES), not a program
// the system can run (ENOEXEC), or the working folder cannot be entered. Either the program was
// started and a Process is returned, or nothing was started. Safe to call from any thread.
tl::expected<Process, std::error_code> start_process(const StartOptions& options);

}  // namespace platform
