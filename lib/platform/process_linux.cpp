// Process creation with posix_spawn, waiting with waitpid.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "lib/platform/process.hpp"

extern char** environ;

namespace platform {
namespace {

std::error_code os_error(int err) {
  return {err, std::system_category()};
}

// The attribute and file-action objects of one posix_spawn call, destroyed on every way out.
class SpawnSetup {
 public:
  SpawnSetup() = default;
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (have_actions_)
      posix_spawn_file_actions_destroy(&actions_);
    if (have_attr_)
      posix_spawnattr_destroy(&attr_);
  }

  int init() {
    if (int rc = posix_spawn_file_actions_init(&actions_); rc != 0)
      return rc;
    have_actions_ = true;
    if (int rc = posix_spawnattr_init(&attr_); rc != 0)
      return rc;
    have_attr_ = true;
    return 0;
  }

  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attr() { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attr_{};
  bool have_actions_ = false;
  bool have_attr_ = false;
};

int configure(SpawnSetup& setup, const StartOptions& options) {
  if (int rc = setup.init(); rc != 0)
    return rc;
  posix_spawn_file_actions_t* actions = setup.actions();
  posix_spawnattr_t* attr = setup.attr();

  if (options.streams == StandardStreams::Null) {
    if (int rc = posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0); rc != 0)
      return rc;
    if (int rc = posix_spawn_file_actions_addopen(actions, 1, "/dev/null", O_WRONLY, 0); rc != 0)
      return rc;
    if (int rc = posix_spawn_file_actions_addopen(actions, 2, "/dev/null", O_WRONLY, 0); rc != 0)
      return rc;
  }
  // Libraries of this process open descriptors without close-on-exec now and then (sockets, log
  // files); the started program must not hold them open, or a file could not be replaced and a
  // connection would not close until the program ends.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(actions, 3); rc != 0)
    return rc;
  if (!options.working_dir.empty()) {
    if (int rc = posix_spawn_file_actions_addchdir_np(actions, options.working_dir.c_str());
        rc != 0)
      return rc;
  }

  // Signals ignored or blocked here (SIGPIPE, for one, which network libraries ignore) would stay
  // ignored or blocked in the program; it starts with the defaults instead.
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  if (int rc = posix_spawnattr_setsigdefault(attr, &all); rc != 0)
    return rc;
  if (int rc = posix_spawnattr_setsigmask(attr, &none); rc != 0)
    return rc;
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.own_session)
    flags = static_cast<short>(flags | POSIX_SPAWN_SETSID);
  return posix_spawnattr_setflags(attr, flags);
}

}  // namespace

Process::Process(Process&& other) noexcept
    : id_(std::exchange(other.id_, 0)), waited_(std::exchange(other.waited_, true)) {}

Process& Process::operator=(Process&& other) noexcept {
  id_ = std::exchange(other.id_, 0);
  waited_ = std::exchange(other.waited_, true);
  return *this;
}

tl::expected<int, std::error_code> Process::wait() {
  // Once reaped, the id may already belong to another child of this process: never wait on it
  // again (and never on id 0, which would mean any child of the group).
  if (waited_ || id_ == 0)
    return tl::unexpected(os_error(ECHILD));
  int status = 0;
  pid_t rc;
  do {
    rc = ::waitpid(static_cast<pid_t>(id_), &status, 0);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    const int err = errno;
    if (err == ECHILD)
      waited_ = true;
    return tl::unexpected(os_error(err));
  }
  waited_ = true;
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    return -WTERMSIG(status);
  // Without WUNTRACED or WCONTINUED, waitpid reports only ended children.
  return tl::unexpected(os_error(EINVAL));
}

tl::expected<Process, std::error_code> start_process(const StartOptions& options) {
  // The working folder is entered in the child before the program is looked up, so a relative
  // program path has to be fixed against our own working folder first.
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::absolute(options.program, ec);
  if (ec)
    return tl::unexpected(ec);

  SpawnSetup setup;
  if (int rc = configure(setup, options); rc != 0)
    return tl::unexpected(os_error(rc));

  std::vector<std::string> args;
  args.reserve(options.arguments.size() + 1);
  args.push_back(options.program.string());
  args.insert(args.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  // glibc reports a failed chdir or exec in the child as posix_spawn's own result, so a program
  // that cannot run is a failure here and never a started process that exits with 127.
  if (int rc =
          ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
      rc != 0)
    return tl::unexpected(os_error(rc));
  return Process(static_cast<std::uint32_t>(pid));
}

}  // namespace platform
