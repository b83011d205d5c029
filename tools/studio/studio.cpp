/*
 * Serves files below a root folder over loopback HTTP for tests, and can make any path misbehave
 * through per-path faults, redirects and canned replies, steered either by Server's methods or by
 * the /__studio/ control endpoints. The constructor sends every GET, POST, PUT and DELETE to
 * Impl::handle. It tries the control endpoints first, records the request, applies a fault's
 * counted failures and header stall, then redirects, canned replies and feedback posts, and
 * finally serves a file through serve_file. All tables and the request log share one mutex, and
 * every sleep goes through pause, so stop() cuts each one short before it stops the listener and
 * joins its thread.
 */
#include "tools/studio/studio.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace zarn::studio {

namespace fs = std::filesystem;

namespace {

// Lower-cases byte by byte; the cast to unsigned char keeps std::tolower defined for bytes above
// 0x7f. Recorded header names are stored this way, so a lookup matches whatever case the client
// sent.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A parsed "bytes=A-" or "bytes=A-B" request header. Suffix ranges ("bytes=-N") and lists are
// not needed by the launcher; they are answered like a missing header.
struct ByteRange {
  // The first byte offset wanted.
  std::uint64_t first = 0;
  // The inclusive last offset; empty means up to the end of the file.
  std::optional<std::uint64_t> last;
};

// The whole text must be decimal digits: "12a" stops early, and a value above 2^64-1 gives an
// error code, so both give nullopt.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (s.empty())
    return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size())
    return std::nullopt;
  return v;
}

// Traces: "bytes=100-199" gives 100..199, "bytes=100-" gives 100 with no last, and "bytes=-5"
// (dash at 0), "bytes=5-3" or "bytes=1-2,4-5" give nullopt. The caller then serves the whole file
// with 200.
std::optional<ByteRange> parse_range(const std::string& header) {
  constexpr std::string_view prefix = "bytes=";
  if (!header.starts_with(prefix))
    return std::nullopt;
  std::string_view spec = std::string_view(header).substr(prefix.size());
  if (spec.find(',') != std::string_view::npos)
    return std::nullopt;
  auto dash = spec.find('-');
  if (dash == std::string_view::npos || dash == 0)
    return std::nullopt;
  ByteRange r;
  auto first = parse_u64(spec.substr(0, dash));
  if (!first)
    return std::nullopt;
  r.first = *first;
  if (dash + 1 < spec.size()) {
    r.last = parse_u64(spec.substr(dash + 1));
    if (!r.last || *r.last < r.first)
      return std::nullopt;
  }
  return r;
}

// The IMF-fixdate of a time in seconds since the epoch: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::time_t t) {
  // gmtime_r rather than gmtime, because handler threads format dates at the same time.
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

// An open file that is closed when the last response using it is done.
struct OpenFile {
  // Held through a shared_ptr by the body provider, so the descriptor stays open after handle
  // returns, until httplib drops the provider.
  int fd = -1;
  ~OpenFile() {
    if (fd >= 0)
      ::close(fd);
  }
};

}  // namespace

// Names were lower-cased by record, so the query is lower-cased too before the lookup.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  auto it = headers.find(lower(name));
  if (it == headers.end())
    return std::nullopt;
  return it->second;
}

// State shared by the listener's handler threads and the thread that steers the server; every
// field from faults onward is read or written only under mutex.
struct Server::Impl {
  fs::path root;
  httplib::Server http;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  std::condition_variable stop_signal;
  // Set once by stop and never cleared; pause checks it before waiting and again on each wakeup.
  bool stopping = false;
  std::map<std::string, Fault> faults;
  // Per path, how many responses have been cut short under the current fault's dropCount.
  std::map<std::string, int> drops_done;
  std::map<std::string, std::pair<std::string, int>> redirects;
  std::map<std::string, CannedReply> replies;
  int feedback_status = 200;
  // Every request outside /__studio/, in arrival order, whatever its answer.
  std::vector<RecordedRequest> log;

  // Sleeps for `d` unless the server stops first; returns false when it stopped.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    // The predicate form returns true when stopping became true, so the negation gives false on
    // stop. It returns at once if the server has already stopped.
    return !stop_signal.wait_for(lock, d, [this] { return stopping; });
  }

  // The copy is built before the lock, so the mutex is held only for the push.
  void record(const httplib::Request& req) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    for (const auto& [name, value] : req.headers)
      r.headers.emplace(lower(name), value);
    r.body = req.body;
    std::lock_guard lock(mutex);
    log.push_back(std::move(r));
  }

  // The control endpoints under /__studio/ let another process (the demo, the end-to-end tests)
  // steer a running `studio` program the way the test suites steer the library:
  //   POST /__studio/fault     {"path": "/x", "failCount": 2, "failStatus": 503, ...}
  //   POST /__studio/redirect  {"path": "/x", "location": "/y", "status": 302}
  //   POST /__studio/feedback-status {"status": 500}
  //   POST /__studio/reply     {"path": "/x", "status": 200, "body": "...", "contentType": "..."}
  //   POST /__studio/reset     clears faults and the request log
  //   GET  /__studio/feedback  the recorded feedback posts: [{"body": ..., "contentType": ...}]
  //   GET  /__studio/requests  every recorded request: [{"method", "target", "headers": {...}}]
  bool control(const httplib::Request& req, httplib::Response& res) {
    // Returns true for every path under the prefix, so control calls are never logged and never
    // meet faults or files.
    constexpr std::string_view prefix = "/__studio/";
    if (!req.path.starts_with(prefix))
      return false;
    const std::string what = req.path.substr(prefix.size());
    auto reply = [&res](int status, const std::string& body) {
      res.status = status;
      res.set_content(body, "application/json");
    };
    if (req.method == "GET" && what == "feedback") {
      nlohmann::json list = nlohmann::json::array();
      std::lock_guard lock(mutex);
      for (const auto& r : log) {
        if (r.method != "POST" || r.path != "/api/feedback")
          continue;
        auto type = r.header("content-type");
        list.push_back({{"body", r.body}, {"contentType", type.value_or("")}});
      }
      reply(200, list.dump());
      return true;
    }
    if (req.method == "GET" && what == "requests") {
      nlohmann::json list = nlohmann::json::array();
      std::lock_guard lock(mutex);
      for (const auto& r : log) {
        nlohmann::json headers = nlohmann::json::object();
        for (const auto& [name, value] : r.headers) {
          // A JSON object holds one value per key, so only the first value seen for a name is
          // kept.
          if (!headers.contains(name))
            headers[name] = value;
        }
        list.push_back({{"method", r.method}, {"target", r.target}, {"headers", headers}});
      }
      reply(200, list.dump());
      return true;
    }
    // Apart from the two GETs above, only POST is accepted under the prefix.
    if (req.method != "POST") {
      reply(405, "{}");
      return true;
    }
    // Redirects, canned replies and the feedback status are kept; only faults, drop counters and
    // the log go.
    if (what == "reset") {
      std::lock_guard lock(mutex);
      faults.clear();
      drops_done.clear();
      log.clear();
      reply(200, "{}");
      return true;
    }
    try {
      // A parse error, a missing "path" (at) or a field of the wrong type (get) all land in the
      // catch as 400. Because the fault is stored only after every field is read, a bad request
      // leaves the table unchanged.
      const auto j = nlohmann::json::parse(req.body);
      std::lock_guard lock(mutex);
      if (what == "fault") {
        Fault f;
        f.fail_count = j.value("failCount", 0);
        f.fail_status = j.value("failStatus", 503);
        f.stall_before_headers = std::chrono::milliseconds(j.value("stallBeforeHeadersMs", 0));
        if (j.contains("stallAfterBytes"))
          f.stall_after_bytes = j["stallAfterBytes"].get<std::uint64_t>();
        f.stall_for = std::chrono::milliseconds(j.value("stallForMs", 0));
        if (j.contains("dropAfterBytes"))
          f.drop_after_bytes = j["dropAfterBytes"].get<std::uint64_t>();
        f.drop_count = j.value("dropCount", 0);
        f.ignore_range = j.value("ignoreRange", false);
        if (j.contains("answer416"))
          f.answer_416 = j["answer416"].get<std::string>();
        if (j.contains("forceRangeStart"))
          f.force_range_start = j["forceRangeStart"].get<std::uint64_t>();
        if (j.contains("statusOverride"))
          f.status_override = j["statusOverride"].get<int>();
        f.slow_chunk = j.value("slowChunk", std::size_t{0});
        f.slow_delay = std::chrono::milliseconds(j.value("slowDelayMs", 0));
        f.chunked = j.value("chunked", false);
        f.short_by = j.value("shortBy", std::uint64_t{0});
        f.no_etag = j.value("noEtag", false);
        f.weak_etag = j.value("weakEtag", false);
        f.no_last_modified = j.value("noLastModified", false);
        f.ignore_if_range = j.value("ignoreIfRange", false);
        f.same_second_date = j.value("sameSecondDate", false);
        const std::string path = j.at("path").get<std::string>();
        faults[path] = f;
        // A new fault starts its dropCount from zero.
        drops_done.erase(path);
      } else if (what == "redirect") {
        redirects[j.at("path").get<std::string>()] = {j.at("location").get<std::string>(),
                                                      j.value("status", 302)};
      } else if (what == "feedback-status") {
        feedback_status = j.at("status").get<int>();
      } else if (what == "reply") {
        replies[j.at("path").get<std::string>()] =
            CannedReply{.status = j.value("status", 200),
                        .body = j.value("body", std::string()),
                        .content_type = j.value("contentType", std::string("application/json"))};
      } else {
        reply(404, "{}");
        return true;
      }
    } catch (const nlohmann::json::exception& e) {
      reply(400, nlohmann::json{{"error", e.what()}}.dump());
      return true;
    }
    reply(200, "{}");
    return true;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    if (control(req, res))
      return;
    // The library's own Range handling is wrong past the end of a body and would be applied
    // again to our own 206 answers; ranges are handled here alone.
    const_cast<httplib::Request&>(req).ranges.clear();
    // Recorded after the control check and before faults apply, so requests answered with an
    // injected failure appear in the log too.
    record(req);

    // A copy taken under the lock: the rest of the request runs on this snapshot while other
    // threads may change the table.
    Fault fault;
    {
      std::lock_guard lock(mutex);
      if (auto it = faults.find(req.path); it != faults.end()) {
        // With failCount 2, the first two requests get failStatus and the third goes on; each
        // failure returns before redirects and files.
        if (it->second.fail_count > 0) {
          --it->second.fail_count;
          res.status = it->second.fail_status;
          res.set_content("injected failure\n", "text/plain");
          return;
        }
        fault = it->second;
        // With dropAfterBytes 1000 and dropCount 1, the first response is cut at 1000 bytes and
        // later ones are served whole, because the snapshot's drop offset is reset. With dropCount
        // 0 every response is cut.
        if (fault.drop_after_bytes && fault.drop_count > 0) {
          if (drops_done[req.path] >= fault.drop_count) {
            fault.drop_after_bytes.reset();
          } else {
            ++drops_done[req.path];
          }
        }
      }
    }
    // A stall cut short by stop answers 503.
    if (fault.stall_before_headers.count() > 0 && !pause(fault.stall_before_headers)) {
      res.status = 503;
      return;
    }

    {
      std::unique_lock lock(mutex);
      // Redirects win over canned replies and files, but come after a fault's failures and stall.
      if (auto it = redirects.find(req.path); it != redirects.end()) {
        res.status = it->second.second;
        res.set_header("Location", it->second.first);
        return;
      }
      if (auto it = replies.find(req.path); it != replies.end()) {
        // Copied so that the lock can be released before the response is built.
        CannedReply reply = it->second;
        lock.unlock();
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers)
          res.set_header(name, value);
        if (reply.chunked) {
          // Moved into a shared_ptr because the provider is copied by httplib and runs after
          // handle returns; it sends slices of at most 64 KiB.
          auto body = std::make_shared<std::string>(std::move(reply.body));
          res.set_chunked_content_provider(
              reply.content_type, [body](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= body->size()) {
                  sink.done();
                  return true;
                }
                return sink.write(body->data() + offset,
                                  std::min<std::size_t>(body->size() - offset, 64 * 1024));
              });
          return;
        }
        res.set_content(reply.body, reply.content_type);
        return;
      }
      // The post itself is already in the log, which is where feedback() and GET
      // /__studio/feedback find it.
      if (req.method == "POST" && req.path == "/api/feedback") {
        res.status = feedback_status;
        res.set_content("{}", "application/json");
        return;
      }
    }

    // PUT and DELETE without a redirect or canned reply end here.
    if (req.method != "GET" && req.method != "HEAD") {
      res.status = 405;
      return;
    }
    serve_file(req, res, fault);
  }

  void serve_file(const httplib::Request& req, httplib::Response& res, const Fault& fault) {
    // Only paths that stay inside the root are served.
    fs::path relative = fs::path(req.path).relative_path().lexically_normal();
    // lexically_normal folds "/a/../../x" to "../x", whose first element is "..", so it is
    // refused; "/" gives an empty path and is refused too.
    if (relative.empty() || *relative.begin() == "..") {
      res.status = 404;
      return;
    }
    auto file = std::make_shared<OpenFile>();
    // The type and size come from fstat on this descriptor, so they describe the same file that
    // pread reads.
    file->fd = ::open((root / relative).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (file->fd < 0 || ::fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      res.status = 404;
      res.set_content("not found\n", "text/plain");
      return;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);

    // An empty answer416 text sends 416 with no Content-Range header.
    if (fault.answer_416) {
      res.status = 416;
      if (!fault.answer_416->empty())
        res.set_header("Content-Range", *fault.answer_416);
      return;
    }

    // Built from inode, size and modification time, so replacing or rewriting the file gives a
    // different tag.
    const std::string etag = "\"" + std::to_string(st.st_ino) + "-" + std::to_string(size) + "-" +
                             std::to_string(st.st_mtim.tv_sec) + "." +
                             std::to_string(st.st_mtim.tv_nsec) + "\"";
    const std::string last_modified = http_date(st.st_mtim.tv_sec);
    if (!fault.no_etag)
      res.set_header("ETag", fault.weak_etag ? "W/" + etag : etag);
    if (!fault.no_last_modified)
      res.set_header("Last-Modified", last_modified);
    // sameSecondDate makes Date equal Last-Modified, a date validator from the same second as the
    // response.
    res.set_header("Date", fault.same_second_date ? last_modified : http_date(std::time(nullptr)));

    std::uint64_t first = 0;
    std::uint64_t length = size;
    res.status = 200;
    std::optional<ByteRange> range;
    if (!fault.ignore_range && req.has_header("Range"))
      range = parse_range(req.get_header_value("Range"));
    if (range && req.has_header("If-Range") && !fault.ignore_if_range) {
      // A strong comparison with the validators this response carries; a weak tag never matches.
      const std::string wanted = req.get_header_value("If-Range");
      // Matches the strong tag exactly, or the Last-Modified text; a validator this response
      // leaves out cannot match. With no match, the range is dropped and the full file goes out
      // with 200.
      const bool same = (!fault.no_etag && !fault.weak_etag && wanted == etag) ||
                        (!fault.no_last_modified && wanted == last_modified);
      if (!same)
        range.reset();
    }
    if (range) {
      // This also catches every range on an empty file, so size - 1 below never wraps.
      if (range->first >= size) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
      }
      // Size 1000 and "bytes=900-5000": last is clamped to 999, first is 900 and length is 100,
      // giving "bytes 900-999/1000". forceRangeStart 0 would send "bytes 0-999/1000" with 1000
      // bytes, and a start beyond last is pulled down to last.
      std::uint64_t last = std::min<std::uint64_t>(range->last.value_or(size - 1), size - 1);
      first = fault.force_range_start.value_or(range->first);
      first = std::min(first, last);
      length = last - first + 1;
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                          std::to_string(last) + "/" + std::to_string(size));
    }
    // Only the status changes; the headers set above stay.
    if (fault.status_override)
      res.status = *fault.status_override;
    res.set_header("Accept-Ranges", "bytes");
    // The body and its declared length shrink while Content-Range keeps the full numbers: length
    // 100 with shortBy 30 sends 70 bytes, and shortBy beyond the length sends none.
    length -= std::min(length, fault.short_by);

    // Reads body bytes [offset, offset + want) of this response, applying the faults.
    auto produce = [this, file, first, length, fault](std::size_t offset, httplib::DataSink& sink) {
      // offset counts bytes of this body; file reads start at first + offset, at most 256 KiB per
      // call.
      const std::uint64_t left = length - offset;
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, 256 * 1024));
      if (fault.slow_chunk > 0)
        want = std::min(want, fault.slow_chunk);
      // Slices end exactly at the drop offset; the next call, at that offset, returns false and
      // the connection ends mid-body.
      if (fault.drop_after_bytes) {
        if (offset >= *fault.drop_after_bytes)
          return false;
        want = static_cast<std::size_t>(
            std::min<std::uint64_t>(want, *fault.drop_after_bytes - offset));
      }
      // Slices end at the stall offset, and the call at that exact offset pauses stallForMs before
      // reading on. Offsets past it are never stalled again.
      if (fault.stall_after_bytes) {
        if (offset == *fault.stall_after_bytes) {
          if (!pause(fault.stall_for))
            return false;
        } else if (offset < *fault.stall_after_bytes) {
          want = static_cast<std::size_t>(
              std::min<std::uint64_t>(want, *fault.stall_after_bytes - offset));
        }
      }
      // slowChunk bytes per call, with slowDelayMs before every call but the first.
      if (fault.slow_chunk > 0 && offset > 0 && !pause(fault.slow_delay))
        return false;
      std::string buffer(want, '\0');
      // pread leaves the descriptor's offset alone; zero or fewer bytes (file shrunk, read error)
      // ends the body.
      ssize_t n = ::pread(file->fd, buffer.data(), want, static_cast<off_t>(first + offset));
      if (n <= 0)
        return false;
      return sink.write(buffer.data(), static_cast<std::size_t>(n));
    };

    // No Content-Length is sent; the body ends with done() once length bytes have gone, so shortBy
    // ends it early yet cleanly.
    if (fault.chunked) {
      res.set_chunked_content_provider(
          "application/octet-stream",
          [produce, length](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= length) {
              sink.done();
              return true;
            }
            return produce(offset, sink);
          });
    } else {
      res.set_content_provider(static_cast<std::size_t>(length), "application/octet-stream",
                               [produce](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 return produce(offset, sink);
                               });
    }
  }
};

Server::Server(fs::path root) : impl_(std::make_shared<Impl>()) {
  impl_->root = std::move(root);
  // Idle kept-alive connections are closed after one second.
  impl_->http.set_keep_alive_timeout(1);
  // A raw pointer: the Impl lives as long as the Server, and the destructor's stop joins the
  // listener first.
  auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    impl->handle(req, res);
  };
  impl_->http.Get(".*", handler);
  impl_->http.Post(".*", handler);
  impl_->http.Put(".*", handler);
  impl_->http.Delete(".*", handler);
}

Server::~Server() {
  stop();
}

// Port 0 lets the system choose, and bind_to_any_port returns the chosen port. A failed bind
// leaves port at -1 and start returns false.
bool Server::start(std::uint16_t port) {
  if (port == 0) {
    impl_->port = impl_->http.bind_to_any_port("127.0.0.1");
  } else {
    impl_->port = impl_->http.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (impl_->port <= 0)
    return false;
  impl_->thread = std::thread([impl = impl_.get()] { impl->http.listen_after_bind(); });
  // Spins until listening, so a request sent right after start finds the server ready.
  while (!impl_->http.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void Server::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    // Set under the lock before notify_all, so no pause can miss the wakeup.
    impl_->stopping = true;
  }
  impl_->stop_signal.notify_all();
  // A second call, or a call after a failed start, only sets stopping again.
  if (impl_->thread.joinable()) {
    impl_->http.stop();
    impl_->thread.join();
  }
}

// Blocks until another thread's stop ends the listener.
void Server::wait() {
  if (impl_->thread.joinable())
    impl_->thread.join();
}

std::uint16_t Server::port() const {
  return static_cast<std::uint16_t>(impl_->port);
}

std::string Server::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

void Server::set_fault(const std::string& path, Fault fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults[path] = std::move(fault);
  impl_->drops_done.erase(path);
}

void Server::clear_faults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
  impl_->drops_done.clear();
}

void Server::add_redirect(const std::string& path, std::string location, int status) {
  std::lock_guard lock(impl_->mutex);
  impl_->redirects[path] = {std::move(location), status};
}

void Server::set_reply(const std::string& path, CannedReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->replies[path] = std::move(reply);
}

void Server::set_feedback_status(int status) {
  std::lock_guard lock(impl_->mutex);
  impl_->feedback_status = status;
}

std::vector<RecordedRequest> Server::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

// Filters a copy of the log; path has no query part, so "/x?a=1" counts as "/x".
std::vector<RecordedRequest> Server::requests_for(const std::string& path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : requests()) {
    if (r.path == path)
      out.push_back(std::move(r));
  }
  return out;
}

std::vector<RecordedRequest> Server::feedback() const {
  std::vector<RecordedRequest> out;
  for (auto& r : requests()) {
    if (r.method == "POST" && r.path == "/api/feedback")
      out.push_back(std::move(r));
  }
  return out;
}

void Server::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

}  // namespace zarn::studio
