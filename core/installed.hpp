// The installed-build record: which game build the client folder holds. It lives as the file
// `version.json` in the client folder and is the launcher's only memory of an installation.
//
// The file is UTF-8 JSON in a fixed layout: one object, each member on its own line indented by
// two spaces as `"key": "value"`, members in the order version, channel, sha256, installedAt,
// absent ones left out, and no line feed after the closing brace. Strings escape only what
// JSON requires (quote, backslash, control characters, the latter as \b \t \n \f \r or \u00xx
// with lowercase hex digits).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/channel.hpp"
#include "core/error.hpp"
#include "core/version.hpp"

namespace zarn {

struct InstalledBuild {
  Version version;
  std::optional<Channel> channel;
  // The archive's SHA-256 as the installation verified it; never checked when read back.
  std::optional<std::string> sha256;
  // UTC time of installation, YYYY-MM-DDTHH:MM:SSZ when the launcher wrote it; never checked
  // when read back.
  std::optional<std::string> installed_at;

  // Writes `version.json` into `client_dir`, creating the folder and its parents when missing.
  // The text goes to `version.json.tmp` first, which is flushed to stable storage and then
  // renamed over `version.json`, so a concurrent reader, a crash or a power cut sees the old
  // file or the new one, never a mixture or an empty file. Errors:
  // - Io "create client dir" (the folder);
  // - Manifest "serialize version.json: {}" when the record cannot be written as JSON (a text
  //   that is not valid UTF-8); nothing is on disk then;
  // - Io "write version.json" (the temporary file) and Io "replace version.json" (the final
  //   file). After either, `version.json` is unchanged; a temporary file that could not be
  //   written whole is removed, one that could not be renamed stays, and the next successful
  //   save overwrites it.
  // Plain file work on the calling thread.
  Result<void> save(const std::filesystem::path& client_dir) const;

  // The record as a compact JSON object for replies: the same members in the same order, absent
  // ones left out. Cannot fail; a text that is not valid UTF-8 fails only when the reply is
  // dumped.
  nlohmann::ordered_json serialize() const;
};

// Reads `version.json` from `client_dir`.
// - std::nullopt (no build) when the file or a folder on its path is missing, and also when the
//   read fails and nothing can be looked up at the path either;
// - Io "read version.json" (the file) when something is there but cannot be read (a folder of
//   that name, a file without read permission);
// - Manifest "invalid {path}: {reader message}" for content that is not one JSON object with a
//   `version` string that parses, an optional `channel` ("dev", "beta", "release" or null) and
//   optional `sha256` and `installedAt` strings (or null), each at most once. Other members are
//   skipped; a byte-order mark or anything after the object fails.
// Never writes, renames or deletes anything. Plain file work on the calling thread.
Result<std::optional<InstalledBuild>> read_installed_build(const std::filesystem::path& client_dir);

}  // namespace zarn
