// A small HTTP server that plays the studio on loopback: it serves files from a folder with exact
// Range handling, records feedback posts, answers canned replies and redirects, and can be told
// to misbehave (stall, drop the connection, refuse, ignore Range, ...) so that the launcher's
// network code can be tested against every fault a real server shows.
//
// It binds 127.0.0.1 only. All member functions may be called from any thread while the server
// runs; the handlers run on the server's own worker threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarn::studio {

using Headers = std::multimap<std::string, std::string>;

// How the server misbehaves for one path. Every field is off by default.
struct Fault {
  // Answer `fail_status` (e.g. 503 or 429) to the next `fail_count` requests, then serve normally.
  int fail_count = 0;
  int fail_status = 503;
  // Wait this long before sending the response head.
  std::chrono::milliseconds stall_before_headers{0};
  // After `stall_after_bytes` body bytes, wait `stall_for` before going on.
  std::optional<std::uint64_t> stall_after_bytes{};
  std::chrono::milliseconds stall_for{0};
  // Close the connection after this many body bytes of each response.
  std::optional<std::uint64_t> drop_after_bytes{};
  // Apply the drop only to the next `drop_count` responses (0: to every response).
  int drop_count = 0;
  // Ignore any Range header and answer 200 with the whole file.
  bool ignore_range = false;
  // Answer every request with 416 and this Content-Range value ("bytes */1000", "garbage"), or
  // with no Content-Range at all when `answer_416` holds an empty text.
  std::optional<std::string> answer_416{};
  // Answer a range request with 206 for the bytes from this offset instead of the asked one.
  std::optional<std::uint64_t> force_range_start{};
  // Answer with this 2xx status instead of 200/206, sending the whole file.
  std::optional<int> status_override{};
  // Send the body in pieces of `slow_chunk` bytes with `slow_delay` between them.
  std::size_t slow_chunk = 0;
  std::chrono::milliseconds slow_delay{0};
  // Leave out Content-Length (chunked transfer encoding), so the length is not known in advance.
  bool chunked = false;
  // Send this many bytes fewer than the head announces in Content-Range, with a Content-Length
  // that matches what is sent: the body looks complete, but the file is short.
  std::uint64_t short_by = 0;
  // Validators: by default a file is served with a strong ETag made of its inode, size and
  // modification time in nanoseconds (so a file written again is told apart at once), a
  // Last-Modified date and a Date of the moment of the response, and If-Range is honoured: a
  // validator other than the file's current ones turns a range request into 200 with the whole
  // file, as RFC 9110 says.
  bool no_etag = false;           // send no ETag
  bool weak_etag = false;         // send the ETag as W/"..." (never a match for If-Range)
  bool no_last_modified = false;  // send no Last-Modified
  bool ignore_if_range = false;   // answer ranges whatever If-Range says
  // Send the file's modification second as Date, as a server does that serves a file in the
  // second it was written: its Last-Modified is then no strong validator.
  bool same_second_date = false;
};

// One request as the server saw it.
struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // path and query as sent
  Headers headers;     // names in lower case
  std::string body;

  // The first value of a header (name in any case), or none.
  std::optional<std::string> header(std::string_view name) const;
};

// A fixed reply for one path.
struct CannedReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  Headers headers{};
  // Send the body with chunked transfer encoding, without Content-Length.
  bool chunked = false;
};

class Server {
 public:
  // Serves the files below `root` at their relative paths ("/live/manifest.json").
  explicit Server(std::filesystem::path root);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1 on `port` (0 picks a free one) and starts serving on a thread of its own.
  // Returns false when the port cannot be bound.
  bool start(std::uint16_t port = 0);
  // Stops serving; stalled responses are cut short. Safe to call twice.
  void stop();
  // Blocks until stop() is called (for the stand-alone program).
  void wait();

  std::uint16_t port() const;
  // "http://127.0.0.1:PORT" followed by `path`.
  std::string url(std::string_view path = "") const;

  void set_fault(const std::string& path, Fault fault);
  void clear_faults();
  // Answer `path` with a redirect (302 unless told otherwise) to `location`.
  void add_redirect(const std::string& path, std::string location, int status = 302);
  // Answer `path` with a fixed reply, whatever the method.
  void set_reply(const std::string& path, CannedReply reply);
  // Status of the reply to feedback posts (200 by default).
  void set_feedback_status(int status);

  // Every request in arrival order; feedback posts (POST /api/feedback) among them.
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_for(const std::string& path) const;
  std::vector<RecordedRequest> feedback() const;
  void clear_requests();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace zarn::studio
