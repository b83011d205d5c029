// The launcher's settings: the record `LauncherConfig`, the file `launcher.toml` and the JSON
// form the page sees. The release channel has a header of its own, core/channel.hpp.
//
// `launcher.toml` is a fixed comment header, one empty line and a TOML body written by our own
// writer (the layout is part of the product: players edit the file by hand). It is read with
// toml++. The GitHub token never goes into the file: `save` keeps it in the user's credential
// store and `load` takes it from there when the file holds none.
//
// Nothing here keeps state or logs. Every function may run on any thread; `load` and `save`
// block on the file system and on the credential store.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/channel.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "lib/platform/credentials.hpp"

namespace zarn {

// Name of the credential-store entry that holds the GitHub token.
inline constexpr std::string_view kGithubTokenCredential = "github_token";
// Schema of the launcher's Secret Service items: the application identifier.
inline constexpr std::string_view kCredentialSchema = "duv.udizadazerari.videviradize";

// The user's own credential store (the Secret Service on Linux), as the shipped program uses it.
std::unique_ptr<platform::CredentialStore> make_credential_store();

struct LauncherConfig {
  // Folder of the game build. A relative path is resolved by client_dir against the folder of
  // launcher.toml.
  std::filesystem::path client_path = default_client_path();
  // File name of the game executable inside the client folder.
  std::string exe_name = "ProjectZarn.exe";
  // Where the release manifest lives; every "{channel}" stands for the channel's name.
  std::string manifest_url = default_manifest_url();
  Channel channel = Channel::release;
  std::vector<std::string> launch_args;
  // Present and empty differs from absent for both optional texts.
  std::optional<std::string> github_token;
  std::optional<std::string> poll_feedback_url;

  // "ProjectZarn" (relative, so beside launcher.toml) on Linux.
  static std::filesystem::path default_client_path();
  // The studio web origin followed by "/{channel}/manifest.json".
  static std::string default_manifest_url();
  // The studio web origin followed by "/api/feedback".
  static std::string default_feedback_url();

  // The default configuration; the same as a value-initialised LauncherConfig.
  static LauncherConfig defaults() { return LauncherConfig{}; }
  // An independent deep copy (the record is a plain value; this names the intent).
  LauncherConfig clone() const { return *this; }

  // Reads, parses and validates launcher.toml. When the file holds no github_token, the token
  // kept in `store` (if any) is taken; a store that cannot be read leaves the token absent.
  // Errors: Io "read config" (unreadable, or not UTF-8); Config "{path}: {diagnostic}" for TOML
  // syntax errors, repeated keys, wrong value types and unknown channel names; the validation
  // error. Never writes anything.
  static Result<LauncherConfig> load(const std::filesystem::path& path,
                                     platform::CredentialStore& store);

  // Validates, creates the file's folder, stores the token in `store` (or removes the stored one
  // when github_token is absent), then writes header and body into `launcher.toml.tmp` beside
  // the file, flushes it to disk and renames it over the file (through a link, the file the
  // link names), so that a crash, a power cut or a full disk leaves the old file or the new one,
  // never a cut one. When validation, the folder, the credential store, the serialisation or
  // the write fails, the file is not touched (a temporary file that could not be written whole
  // is removed). The folder, once created, stays. The credential store is updated before
  // the file is written, so a failed write leaves the new token (or its removal) in place. The
  // token is never written to the file and never appears in an error. The configuration itself
  // is not changed. Errors: the validation error, Io "create config dir", Config for the
  // credential store, Config "serialize config: {}", Io "write config".
  Result<void> save(const std::filesystem::path& path, platform::CredentialStore& store) const;

  // The first failing rule decides, as a Config error:
  //   "client_path must not be empty", "exe_name must not be empty",
  //   "exe_name must be a file name, not a path", "manifest_url must not be empty",
  //   a non-blank poll_feedback_url that is not an http(s) URL,
  //   "client_path must not contain a NUL character", "exe_name must not contain a NUL character",
  //   "launch_args must not contain a NUL character" (for any element),
  //   "github_token must not contain control characters" (blanks around it are allowed; the
  //   message never shows the token).
  Result<void> validate() const;

  // client_path when it is absolute, else client_path joined onto `base` by the platform's path
  // rules (an empty base leaves client_path as it is). Nothing on disk is consulted.
  std::filesystem::path client_dir(const std::filesystem::path& base) const;

  // manifest_url with every "{channel}" replaced by the channel's name, left to right.
  std::string manifest_url_for_channel() const;

  // Reads the fields from a TOML table (the root of launcher.toml): keys that are field names
  // set the field, all other keys are skipped, missing fields keep their defaults. The error is
  // the diagnostic of the first bad value in document order, ending in its position.
  static tl::expected<LauncherConfig, std::string> from_table(const toml::table& table);

  // The same field-by-field reading of a JSON object (the page's form): github_token and
  // poll_feedback_url may also be null (absent). Any other value than an object fails with
  // "invalid type: …, expected struct LauncherConfig".
  static json::Expected<LauncherConfig> from_table(json::Value object);
  // The positional reading of a JSON array: the fields in declaration order, each of the type
  // above; missing trailing elements keep their defaults, and an array with more elements than
  // there are fields fails.
  static json::Expected<LauncherConfig> from_array(json::Value array);
  // An object through from_table, an array through from_array; any other value fails with the
  // type error above.
  static json::Expected<LauncherConfig> from_json(json::Value value);

  // The compact JSON form the page receives: every field in declaration order, github_token and
  // poll_feedback_url only when present (never null). The only failure is a text that is not
  // valid UTF-8, e.g. "path contains invalid UTF-8 characters". Note that the form holds the
  // token: it is meant for the page alone, never for a log.
  tl::expected<nlohmann::ordered_json, std::string> to_json() const;

  friend bool operator==(const LauncherConfig&, const LauncherConfig&) = default;

  // The TOML body of launcher.toml (github_token left out). The only failure is a text that is
  // not valid UTF-8, e.g. "path contains invalid UTF-8 characters".
  tl::expected<std::string, std::string> to_toml_body() const;
};

// The comment lines that open launcher.toml (what each field means, with the default addresses),
// each ended by a line feed.
std::string config_file_header();

}  // namespace zarn
