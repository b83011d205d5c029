// How the web views paint. WebKit paints through its accelerated (GL) path by default, which is
// right on a real GPU and slow on a software GL stack, where the compositor compiles its shaders
// on the CPU: a window of about 1120 × 780 showed only its background for 11–14 s on a loaded
// 8-core machine with Mesa llvmpipe, against 5–7 s with WebKit's CPU painting. The choice is made
// once, before the first web context, because WebKit reads it when its web process starts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace desktop {

struct PaintPath {
  enum class Kind {
    gpu,     // WebKit's default: accelerated painting
    cpu,     // WebKit paints on the CPU; compositing stays on
    player,  // the player's own WebKit painting variables decide; left as they are
  };
  Kind kind = Kind::gpu;
  std::string reason;  // why, in words for the log

  // One line for the log, such as "CPU painting (software GL: no GPU render node in /dev/dri)".
  std::string summary() const;
};

// What the machine says about its GL stack, as far as it was looked at.
struct GlFacts {
  std::optional<std::string> player_variable;  // "NAME=value" of a WebKit painting variable set
  std::optional<std::string> render_node;      // path of the first GPU render node, if any
  std::optional<std::string> renderer;         // GL_RENDERER of the default device, if queried
};

// True for the renderer strings of Mesa's software rasterizers (llvmpipe, softpipe, swrast),
// also as the device under a layered driver ("zink (llvmpipe ...)").
bool is_software_renderer(std::string_view renderer);

// The path for these facts: the player's variables first, then software GL (no render node, or
// a software renderer) for the CPU, and the GPU otherwise, also when the renderer is unknown.
PaintPath decide_paint_path(const GlFacts& facts);

namespace detail {

// GL_RENDERER of the GL device Mesa picks without a display (its surfaceless platform), or
// nothing when it cannot be asked. In the GTK part of the framework (paint_linux.cpp).
std::optional<std::string> query_gl_renderer();

}  // namespace detail

}  // namespace desktop
