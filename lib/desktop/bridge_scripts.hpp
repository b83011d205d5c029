// The two user scripts that make up the page side of the command bridge.
//
// The main-world script defines the frozen window.__DESKTOP__ object the page talks to. It holds
// no capability itself: it hands requests to the relay, which lives in an isolated script world
// that only this framework injects into (top frame only), and which alone can reach the native
// message handler. Requests and answers travel between the two as JSON text in document
// CustomEvents, since script objects do not cross worlds.
#pragma once

#include <string>

namespace desktop::detail {

inline constexpr const char* kMessageHandler = "desktop";
inline constexpr const char* kBridgeWorld = "desktop-bridge";

// Defines window.__DESKTOP__ with invoke(command, args), listen(event, handler),
// unlisten(event, id) and _dispatch(event, payloadText); handlers are called as
// handler(payload, event). Elements marked data-desktop-drag-region move the window on a press
// and toggle maximise on a double click.
std::string main_world_script();

// Forwards requests to the native handler and answers back to the main world.
std::string relay_script();

}  // namespace desktop::detail
