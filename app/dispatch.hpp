// The one door from the page to the launcher's commands.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/config.hpp"
#include "core/error.hpp"
#include "lib/desktop/application.hpp"

namespace zarn::app {

// Recognises the launcher's command names exactly (case and every character count), as the
// command table in dispatch.cpp lists them; that table is the one list of the commands, with
// each one's kind. An in-place command is decoded, run and answered before this returns; a task
// command moves to a worker thread of its own, which takes the AppState, decodes the arguments,
// runs the body and answers. An argument that is missing or unreadable is answered with the
// framework's plain-string argument error and the body does not run. Returns false, leaving the
// reply alone, for any other name. Main thread.
bool dispatch_command(desktop::Application& app, desktop::Invocation& invocation);

// Answers with a body's outcome: the value, or the error's {"kind", "message"} form.
void respond(desktop::Reply& reply, const Result<nlohmann::ordered_json>& outcome);

// Answers with a configuration's JSON form, or the error's form. A configuration that cannot be
// written as JSON (a client_path that is not Unicode) is answered with the plain text
// "JSON error: {}" instead.
void respond_with_config(desktop::Reply& reply, const Result<LauncherConfig>& outcome);

// The `config` argument: a JSON object read field by field, an array read by position; any other
// value, a wrong member type, an unknown channel or more elements than there are fields fail with
// the reader's message.
tl::expected<LauncherConfig, std::string> decode_config_argument(const nlohmann::json& value);

}  // namespace zarn::app
