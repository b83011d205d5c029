// A URL parser and serializer following the WHATWG URL Standard: absolute input, input relative
// to a base URL, and the serialization of the result. It knows nothing of the launcher.
//
// Every function here is pure and may run on any thread at the same time as any other; a Url is
// an immutable value once parsed. Nothing throws: a failure is a ParseError value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace url {

// Why the parser gave up: the name of the validation error that ended the parse, such as
// "missing-scheme-non-relative-URL", "host-missing", "port-out-of-range", "IPv6-unclosed" or
// "domain-to-ASCII". Short, ASCII, meant to be embedded in a longer message.
struct ParseError {
  std::string text;
  friend bool operator==(const ParseError&, const ParseError&) = default;
};

template <typename T>
using Result = tl::expected<T, ParseError>;

// What kind of host a URL has. An empty host is what "file:///x" and "scheme://" have: a host
// that is present but holds nothing.
enum class HostKind { Domain, Ipv4, Ipv6, Opaque, Empty };

class Url {
 public:
  // Parses input on its own. Input that is not valid UTF-8 is read with each invalid sequence
  // replaced by U+FFFD, as a browser would.
  static Result<Url> parse(std::string_view input);
  // Parses input as a reference relative to base (a URL string that has its own scheme stands
  // for itself, as in a browser).
  static Result<Url> parse(std::string_view input, const Url& base);

  // The scheme in lower case, without ":" ("https").
  const std::string& scheme() const { return scheme_; }
  // True for the special schemes ftp, file, http, https, ws and wss.
  bool is_special() const;

  // Percent-encoded user name and password; empty when absent.
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }

  bool has_host() const { return host_kind_.has_value(); }
  // Absent when the URL has no host at all ("mailto:x", "scheme:/path").
  std::optional<HostKind> host_kind() const { return host_kind_; }

  // The port as written, or absent when none was written or it was the scheme's default port
  // (the parser drops a default port).
  std::optional<std::uint16_t> port() const { return port_; }

  // True for URLs such as "mailto:x" whose path is one opaque string rather than segments.
  bool has_opaque_path() const { return opaque_path_; }
  // The path segments, percent-encoded; empty for an opaque path.
  const std::vector<std::string>& path_segments() const { return path_; }

  // The query and fragment without their "?" and "#"; absent is not the same as empty.
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // The views a browser's URL object gives, as strings.
  // The serialization, e.g. "https://example.org/a?b#c".
  std::string href() const;
  // The serialization without the fragment.
  std::string href_without_fragment() const;
  // The scheme followed by ":" ("https:").
  std::string protocol() const;
  // The host serialized with ":" and the port when there is one; "" when there is no host.
  std::string host() const;
  // The host serialized (IPv6 in brackets); "" when there is no host.
  std::string hostname() const;
  // The port in decimal, or "" when absent.
  std::string port_text() const;
  // The path serialized: "/a/b", or the opaque path.
  std::string pathname() const;
  // "?" and the query, or "" when the query is absent or empty.
  std::string search() const;
  // "#" and the fragment, or "" when the fragment is absent or empty.
  std::string hash() const;
  // The serialized origin: "scheme://host[:port]" for ftp, http(s) and ws(s) (and for a blob URL
  // that wraps one of those), "null" for every other URL.
  std::string origin() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }

 private:
  friend class Parser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<HostKind> host_kind_;
  std::string host_;  // serialized host, IPv6 with its brackets
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> path_;
  std::string opaque_;  // the opaque path, when opaque_path_
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The domain-to-ASCII step of host parsing, on its own: an all-ASCII domain is lowercased, any
// other goes through UTS #46 ToASCII (non-transitional, bidi and joiner checks, no hyphen or
// length checks). Fails on an empty result or one that holds a forbidden domain code point.
Result<std::string> domain_to_ascii(std::string_view domain);

// Percent-decoding as the URL Standard defines it: "%" followed by two ASCII hex digits (either
// case) becomes that byte, and any other "%" stays as it is. "+" stays "+". The result may hold
// any byte, NUL and invalid UTF-8 included; callers that need text check it themselves.
std::string percent_decode(std::string_view s);

// The same decoding, for input that must be well formed: nullopt when a "%" is not followed by
// two ASCII hex digits.
std::optional<std::string> percent_decode_strict(std::string_view s);

}  // namespace url
