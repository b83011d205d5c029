// The release manifest: the JSON document the studio publishes for each channel, naming the
// current game build, its patch notes, the realm status and a few optional extras.
//
// The core members are read strictly: any fault fails the whole manifest. The optional
// members `announcement`, `launcher` and `pollFeedbackUrl` are lenient: a value of the wrong
// shape, or one that fails its check, is dropped with a warning (target "zarn_core::manifest")
// and the manifest still loads. Malformed JSON fails the whole manifest wherever it stands, and
// so does any known member, lenient or not, that occurs twice.
//
// Everything here is a pure function of its input apart from those warnings; it may run on any
// thread (in practice a worker of the command that fetched the manifest).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/version.hpp"

namespace zarn {

// The realm status. Its JSON text is the lowercase word.
class ServerStatus {
 public:
  enum Value : std::uint8_t { Online, Offline, Maintenance };

  constexpr ServerStatus(Value v = Online) : value_(v) {}  // NOLINT: implicit from the enumerator
  constexpr operator Value() const { return value_; }      // NOLINT: compare and switch directly

  // "online", "offline" or "maintenance".
  std::string_view name() const;

  // Exactly one of the three words (letter case counts), or an object whose one member is named
  // after a word and holds null. Anything else fails with the reader's error.
  static json::Expected<ServerStatus> from_json(json::Value value);

 private:
  Value value_;
};

// The studio's announcement: an optional title (trimmed, never empty) and paragraphs (each
// trimmed and non-empty; possibly none).
struct Announcement {
  std::optional<std::string> title;
  std::vector<std::string> body;

  friend bool operator==(const Announcement&, const Announcement&) = default;
};

// A launcher release offered to the player. All values are kept exactly as written.
struct LauncherRelease {
  Version version;
  std::string download_url;  // location of the installer, resolved like the archive's
  std::string sha256;        // the installer's SHA-256
  std::optional<std::string> notes;

  // A deep copy, so that a caller can keep the block apart from the manifest it came from.
  LauncherRelease clone() const { return *this; }
};

struct Manifest {
  Version version;
  std::string download_url;  // kept as written; checked only for being non-blank
  std::string sha256;        // kept as written; checked after trimming
  std::vector<std::string> changelog;
  ServerStatus server_status;
  std::optional<std::string> notes;
  std::optional<Announcement> announcement;
  std::optional<LauncherRelease> launcher;
  std::optional<std::string> poll_feedback_url;  // normalised text of an http(s) URL
};

// ---- input forms, used only while reading ----

// The changelog input: a list of strings taken exactly as written, or one string split into
// trimmed, non-empty lines. Anything else fails with
// "data did not match any variant of untagged enum Lines".
struct Lines {
  std::vector<std::string> lines;
  static json::Expected<Lines> from_json(json::Value value);
};

// The announcement input: one string (paragraphs, no title) or a block object with the optional
// members `title` and `body`. Anything else, or a block that fails, fails with
// "data did not match any variant of untagged enum AnnouncementInput".
struct AnnouncementInput {
  struct Block {
    std::optional<std::string> title;  // trimmed; empty gives none
    std::vector<std::string> body;
  };
  std::variant<std::string, Block> input;

  static json::Expected<AnnouncementInput> from_json(json::Value value);
  Announcement to_announcement() const;
};

// ---- reading ----

// What fetching a manifest does with the text it read. The strict reading: exactly one JSON
// object (or an array of the member values in member order), members read in document order,
// the first failure winning; its failure becomes the Manifest error "invalid manifest JSON:
// {reader's error text}" (the JSON reader's, with its position). The lenient members
// (announcement, launcher, pollFeedbackUrl) never fail it: null gives absence without a
// warning, a value that cannot be used gives absence with a warning. Then the checks, the
// first failure returned, values never changed: a blank `downloadUrl` ("downloadUrl is
// empty"), then a `sha256` that is not, trimmed, exactly 64 hexadecimal digits of either case
// ("sha256 must be 64 hexadecimal characters").
Result<Manifest> parse_manifest(std::string_view text);

// A digest as the download's computed one is written, for comparing the two: trimmed, with the
// letters in lower case. The manifest keeps its value as written.
std::string normalized_digest(std::string_view sha256);

// Paragraphs of a text: an empty line separates paragraphs; the lines of a paragraph are trimmed
// and joined with one blank; paragraphs left empty are dropped. A line holding only blanks does
// not separate paragraphs.
std::vector<std::string> split_paragraphs(std::string_view text);

// ---- writing ----

// Sets the member "manifest" of `object`: null when there is no manifest, else the manifest with
// its members in declaration order and absent members left out.
void write_manifest_field(nlohmann::ordered_json& object, const std::optional<Manifest>& manifest);

// Sets the member `name` of `object`: null when there is no block, else {"version",
// "downloadUrl", "sha256"} and "notes" when present.
void write_launcher_release_field(nlohmann::ordered_json& object, std::string_view name,
                                  const std::optional<LauncherRelease>& release);

}  // namespace zarn
