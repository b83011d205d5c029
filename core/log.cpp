#include "core/log.hpp"

#include <atomic>
#include <ctime>

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "core/text.hpp"
#include "lib/platform/file.hpp"

namespace zarn::log {
namespace {

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Error:
      return spdlog::level::err;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Info:
      return spdlog::level::info;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Trace:
      return spdlog::level::trace;
  }
  return spdlog::level::info;
}

Level from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::err:
    case spdlog::level::critical:
      return Level::Error;
    case spdlog::level::warn:
      return Level::Warn;
    case spdlog::level::debug:
      return Level::Debug;
    case spdlog::level::trace:
      return Level::Trace;
    default:
      return Level::Info;
  }
}

// The message with each control character (text::is_control: C0, DEL and C1) written as an
// escape: \n, \r and \t, the others as \u{1b}. A message is one line of the file, and the texts
// inside it come from configuration files, manifests, server replies, file names and the
// system's error texts; a raw line break there would let any of them forge lines of their own,
// and a NUL or an ESC would end up in the file or on the terminal. Backslashes stay as they are,
// so that texts already quoted for a developer (debug_quoted) and Windows paths read as before.
// Bytes that are no UTF-8 pass through.
std::string escape_controls(std::string_view message) {
  if (!text::has_control_character(message))
    return std::string(message);
  std::string out;
  out.reserve(message.size() + 8);
  while (!message.empty()) {
    const text::Decoded d = text::decode_utf8(message);
    const std::size_t length = d.length == 0 ? 1 : d.length;
    if (d.length != 0 && text::is_control(d.cp)) {
      text::append_control_escape(out, d.cp, text::QuoteStyle::debug);
    } else {
      out.append(message.substr(0, length));
    }
    message.remove_prefix(length);
  }
  return out;
}

void append_line(std::chrono::system_clock::time_point when, std::string_view target, Level level,
                 std::string_view message, spdlog::memory_buf_t& dest) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  fmt::format_to(std::back_inserter(dest), "[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}",
                 tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                 target, level_name(level), message);
}

// Lays out a line as the launcher's log format, target taken from the message's logger name.
class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    append_line(msg.time, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                from_spdlog(msg.level), std::string_view(msg.payload.data(), msg.payload.size()),
                dest);
    dest.push_back('\n');
  }
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<LineFormatter>();
  }
};

// The log file: never grows past kMaxLogFileBytes, except by one write that is itself longer,
// which goes whole into a fresh file. No older file is kept.
class CappedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit CappedFileSink(std::filesystem::path path) : path_(std::move(path)) {
    set_formatter_(std::make_unique<LineFormatter>());
  }

  Result<void> open() {
    std::error_code ec;
    if (path_.has_parent_path())
      std::filesystem::create_directories(path_.parent_path(), ec);
    auto opened = platform::File::open(path_, {.access = platform::OpenOptions::Access::write,
                                               .create = true,
                                               .append = true,
                                               .permissions = 0644});
    if (!opened)
      return fail(LauncherError::io("open log file", path_, opened.error()));
    file_ = std::move(*opened);
    auto status = file_.status();
    size_ = status ? status->size : 0;
    if (size_ >= kMaxLogFileBytes)
      begin_anew();
    return {};
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    if (size_ > 0 && size_ + buf.size() > kMaxLogFileBytes)
      begin_anew();
    if (!file_.is_open())
      return;
    if (file_.write_all(std::string_view(buf.data(), buf.size()))) {
      size_ += buf.size();
      return;
    }
    // A log line that cannot be written is dropped; the file holds whatever part of it went in.
    if (auto status = file_.status())
      size_ = status->size;
  }
  void flush_() override {}

 private:
  void begin_anew() {
    file_ = platform::File();
    (void)platform::remove_file(path_);
    auto opened = platform::File::open(path_, {.access = platform::OpenOptions::Access::write,
                                               .create = true,
                                               .truncate = true,
                                               .append = true,
                                               .permissions = 0644});
    file_ = opened ? std::move(*opened) : platform::File();
    size_ = 0;
  }

  std::filesystem::path path_;
  platform::File file_;
  std::uintmax_t size_ = 0;
};

struct Registry {
  std::mutex mutex;
  std::vector<std::shared_ptr<spdlog::sinks::sink>> outputs;  // standard output, log file
  std::vector<std::shared_ptr<spdlog::sinks::sink>> captures;
  std::atomic<Level> min_level{Level::Info};
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: logging may run during exit
  return *r;
}

}  // namespace

struct CaptureSink::Impl final : spdlog::sinks::base_sink<std::mutex> {
  std::vector<Line> lines;
  std::vector<Line> snapshot() {
    std::lock_guard lock(mutex_);
    return lines;
  }
  void reset() {
    std::lock_guard lock(mutex_);
    lines.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines.push_back(Line{from_spdlog(msg.level),
                         std::string(msg.logger_name.data(), msg.logger_name.size()),
                         std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}
};

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "INFO";
}

void set_min_level(Level level) {
  registry().min_level.store(level);
}

void write(Level level, std::string_view target, std::string_view message) {
  Registry& r = registry();
  if (level > r.min_level.load())
    return;
  // Every output, the captures of the tests included, gets the escaped text: what a test sees is
  // what the file holds, and the file's size rule counts the bytes that are written.
  const std::string escaped = escape_controls(message);
  spdlog::details::log_msg msg(spdlog::string_view_t(target.data(), target.size()),
                               to_spdlog(level),
                               spdlog::string_view_t(escaped.data(), escaped.size()));
  std::lock_guard lock(r.mutex);
  for (auto& sink : r.outputs)
    sink->log(msg);
  for (auto& sink : r.captures)
    sink->log(msg);
}

std::string format_line(std::chrono::system_clock::time_point when, std::string_view target,
                        Level level, std::string_view message) {
  spdlog::memory_buf_t buf;
  append_line(when, target, level, escape_controls(message), buf);
  return std::string(buf.data(), buf.size());
}

Result<void> install_outputs(const std::filesystem::path& file) {
  auto file_sink = std::make_shared<CappedFileSink>(file);
  ZARN_TRY(file_sink->open());
  auto stdout_sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  stdout_sink->set_formatter(std::make_unique<LineFormatter>());
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.outputs = {stdout_sink, file_sink};
  return {};
}

void remove_outputs() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.outputs.clear();
}

CaptureSink::CaptureSink() : impl_(std::make_shared<Impl>()) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.captures.push_back(impl_);
}

CaptureSink::~CaptureSink() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase(r.captures, std::static_pointer_cast<spdlog::sinks::sink>(impl_));
}

std::vector<Line> CaptureSink::lines() const {
  return impl_->snapshot();
}

std::vector<std::string> CaptureSink::messages(Level level, std::string_view target) const {
  std::vector<std::string> out;
  for (auto& line : impl_->snapshot()) {
    if (line.level == level && line.target == target)
      out.push_back(line.message);
  }
  return out;
}

void CaptureSink::clear() {
  impl_->reset();
}

}  // namespace zarn::log
