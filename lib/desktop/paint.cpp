/*
 * Chooses how WebKit paints by checking the GL facts in a fixed order, and builds one log line
 * naming the choice. Renderer names are matched by lowercase substring.
 */
#include "lib/desktop/paint.hpp"

#include <algorithm>
#include <cctype>

namespace desktop {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // Each char goes through unsigned char because std::tolower is undefined for negative values
  // other than EOF.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::string PaintPath::summary() const {
  switch (kind) {
    case Kind::cpu:
      return "CPU painting (" + reason + ")";
    case Kind::player:
      return "as the environment sets it (" + reason + ")";
    case Kind::gpu:
      break;
  }
  // Kind::gpu, and any value outside the enum, ends up here.
  return "GPU painting (" + reason + ")";
}

bool is_software_renderer(std::string_view renderer) {
  const std::string name = lower(renderer);
  // Matching a substring also catches a layered driver, so "Zink (LLVMpipe ...)" becomes "zink
  // (llvmpipe ...)" and matches.
  for (std::string_view soft : {"llvmpipe", "softpipe", "swrast"}) {
    if (name.find(soft) != std::string::npos) {
      return true;
    }
  }
  return false;
}

PaintPath decide_paint_path(const GlFacts& facts) {
  if (facts.player_variable) {
    return {PaintPath::Kind::player, *facts.player_variable};
  }
  // With no render node the result is CPU painting even if a renderer string is present.
  if (!facts.render_node) {
    return {PaintPath::Kind::cpu, "software GL: no GPU render node in /dev/dri"};
  }
  // A render node with an unknown renderer keeps WebKit's accelerated default.
  if (!facts.renderer) {
    return {PaintPath::Kind::gpu, "render node " + *facts.render_node + ", renderer unknown"};
  }
  if (is_software_renderer(*facts.renderer)) {
    return {PaintPath::Kind::cpu, "software GL: renderer " + *facts.renderer};
  }
  return {PaintPath::Kind::gpu, "renderer " + *facts.renderer};
}

}  // namespace desktop
