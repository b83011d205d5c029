#include "lib/desktop/paint.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

namespace desktop {
namespace {

TEST(Paint, SoftwareRenderersAreKnownByName) {
  struct Case {
    const char* renderer;
    bool software;
  };
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Mesa DRI swrast", true},
      {"zink (llvmpipe (LLVM 15.0.6, 256 bits))", true},
      {"LLVMPIPE", true},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", false},  // LLVM, not llvmpipe
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"NVIDIA GeForce GTX 1060/PCIe/SSE2", false},
      {"virgl (ANGLE)", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_software_renderer(c.renderer), c.software) << c.renderer;
  }
}

TEST(Paint, PathFollowsThePlayerThenTheGlStack) {
  using Kind = PaintPath::Kind;
  const std::string node = "/dev/dri/renderD128";
  struct Case {
    GlFacts facts;
    Kind kind;
    const char* summary;
  };
  const Case cases[] = {
      {{std::nullopt, std::nullopt, std::nullopt},
       Kind::cpu,
       "CPU painting (software GL: no GPU render node in /dev/dri)"},
      {{std::nullopt, node, "llvmpipe (LLVM 15.0.6, 256 bits)"},
       Kind::cpu,
       "CPU painting (software GL: renderer llvmpipe (LLVM 15.0.6, 256 bits))"},
      {{std::nullopt, node, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)"},
       Kind::gpu,
       "GPU painting (renderer Mesa Intel(R) UHD Graphics 620 (KBL GT2))"},
      // A renderer that cannot be asked leaves a machine with a GPU as it was.
      {{std::nullopt, node, std::nullopt},
       Kind::gpu,
       "GPU painting (render node /dev/dri/renderD128, renderer unknown)"},
      // The player's own setting wins either way, also one that asks for the GPU.
      {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING=0", std::nullopt, std::nullopt},
       Kind::player,
       "as the environment sets it (WEBKIT_SKIA_ENABLE_CPU_RENDERING=0)"},
      {{"WEBKIT_DISABLE_COMPOSITING_MODE=1", node, "softpipe"},
       Kind::player,
       "as the environment sets it (WEBKIT_DISABLE_COMPOSITING_MODE=1)"},
  };
  for (const Case& c : cases) {
    const PaintPath path = decide_paint_path(c.facts);
    EXPECT_EQ(path.kind, c.kind) << c.summary;
    EXPECT_EQ(path.summary(), c.summary);
  }
}

bool has_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().rfind("renderD", 0) == 0) {
      return true;
    }
  }
  return false;
}

// The query runs against this machine's real GL stack (under the sanitizers in the asan build):
// without a render node, whatever answers can only be a software rasterizer.
TEST(Paint, RendererQueryOnThisMachine) {
  const std::optional<std::string> renderer = detail::query_gl_renderer();
  if (!renderer) {
    GTEST_SKIP() << "no GL renderer can be asked here";
  }
  EXPECT_FALSE(renderer->empty());
  if (!has_render_node()) {
    EXPECT_TRUE(is_software_renderer(*renderer)) << *renderer;
  }
  EXPECT_EQ(detail::query_gl_renderer(), renderer) << "a second query answers the same";
}

}  // namespace
}  // namespace desktop
