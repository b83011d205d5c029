// The launcher's logging facility. Every line reads
//   [YYYY-MM-DD][HH:MM:SS][target][LEVEL] message
// with the UTC time of writing; targets are module paths such as "zarn_core::manifest".
// The core only logs; the application shell sets up the outputs at start-up.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"

namespace zarn::log {

enum class Level { Error, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

// Writes one line to every attached output, when the level is at or above the minimum.
// Every control character of the message (U+0000 to U+001F, U+007F to U+009F) reaches the
// outputs as an escape, \n, \r, \t or \u{hex} ("\u{0}", "\u{1b}"), so that no text from
// outside, wherever a caller puts it in a message, can break a line, forge one or leave a raw
// control byte in the file; the rest of the message, backslashes and invalid UTF-8 included,
// is written as it is. Safe to call from any thread.
void write(Level level, std::string_view target, std::string_view message);

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Error, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Info, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Debug, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Trace, target, fmt::format(f, std::forward<Args>(args)...));
}

// Lines below this level are dropped. The launcher runs at Info.
void set_min_level(Level level);

// One line in its final layout, control characters escaped as by write, without the line feed.
std::string format_line(std::chrono::system_clock::time_point when, std::string_view target,
                        Level level, std::string_view message);

// The file size rule of the log file.
inline constexpr std::uintmax_t kMaxLogFileBytes = 40000;

// Sets up the launcher's two outputs: standard output and the log file at `file` (its folder is
// created when missing). A file that already holds kMaxLogFileBytes or more is begun anew.
// Replaces any outputs set up before. Fails only when the log file cannot be opened.
Result<void> install_outputs(const std::filesystem::path& file);

// Removes every output (what a process has before install_outputs).
void remove_outputs();

// A captured line, for tests.
struct Line {
  Level level;
  std::string target;
  std::string message;
};

// While it lives, every line that passes the minimum level is also recorded here.
class CaptureSink {
 public:
  CaptureSink();
  ~CaptureSink();
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;

  std::vector<Line> lines() const;
  // Messages at `level` from `target`, in order.
  std::vector<std::string> messages(Level level, std::string_view target) const;
  void clear();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace zarn::log
