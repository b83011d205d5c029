// The resumable download engine of the update flows: brings one file from a source location to
// a target path and returns the SHA-256 of the whole file as 64 lowercase hexadecimal digits.
//
// A local path is copied in one pass, straight into the target. A URL is downloaded into
// TARGET.part, which survives failures and restarts of the process: every attempt resumes from
// the bytes already on disk, transient failures are retried with a doubling wait, and the file
// takes the target's name only when it is complete and synced to disk. The digest is computed
// while the bytes are written; a resumed attempt re-reads only the partial file once.
//
// Every function blocks the calling thread (a worker of the command that runs the flow) and
// keeps no state beyond the call except what lies on disk. A URL download hashes and syncs on
// helper threads of its own, which end before each attempt does. Log lines use the target
// zarn_core::update.
#pragma once

#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "core/http.hpp"
#include "core/source.hpp"
#include "core/update_progress.hpp"

namespace zarn {

// Brings `location` to `target` and returns the file's SHA-256. A path is copied straight into
// the target (a failure leaves the partly written target). A URL goes through TARGET.part under
// the one retry policy of both update flows (waits from 1 s doubling up to 60 s, at most 300 s
// for each chunk of a body, 15 attempts in a row without progress); on failure the .part file
// keeps every byte received and nothing stands at the target. Errors are Io for the local files
// and Network for the exchange, returned as the last attempt met them. The caller has created
// the target's folder. Neither the target nor its .part file is ever opened through a link or
// as anything but a regular file, leftovers of earlier runs included: nothing outside the
// target's folder is written. A link or other entry that is no regular file under one of the
// download's names (TARGET, .part, .tmp, .validator) is removed, never followed, after the Warn
// line "removing {path}: not a regular file", and the download goes on. A resumed URL download
// continues only the remote file whose bytes are on disk: a server that honours If-Range sends
// a republished file whole, and a changed total starts the file again (see
// download_with_retry).
Result<std::string> download_file(const ProgressSink& sink, const HttpClient& client,
                                  const SourceLocation& location,
                                  const std::filesystem::path& target);

// TARGET.validator: what download_file keeps beside a URL download to resume only the same
// remote file (the validator and length of the response that began it). One name for both places
// of the bytes, so that it stays with them when the .part file takes the target's name and when
// a target left over is adopted as the .part file again. Whoever removes a finished target for
// good removes this file with it.
std::filesystem::path validator_path(const std::filesystem::path& target);

}  // namespace zarn
