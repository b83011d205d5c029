#include "lib/desktop/paint.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "lib/desktop/foreign_allocations.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/scratch_dir.hpp"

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

// The size of the block that the child below leaks on purpose, chosen to stand out in a report.
constexpr std::size_t kPlantedLeak = 4321;

// Allocates a block and forgets it, out of line so that no register or stack slot of the caller
// still holds its address when the leak checker looks.
__attribute__((noinline)) void plant_leak() {
  static volatile char* sink;
  sink = static_cast<char*>(std::malloc(kPlantedLeak));
  std::memset(const_cast<char*>(sink), 1, kPlantedLeak);
  sink = nullptr;
}

// Run in a child process by TheGlStacksMemoryIsNotOursOursIsStillReported: queries the renderer
// twice, as the test above does, and leaks a block of its own when ZARN_CHILD_PLANT is 1. Does
// nothing in a normal test run.
TEST(PaintChild, QueryGlRenderer) {
  const char* plant = std::getenv("ZARN_CHILD_PLANT");
  if (plant == nullptr)
    GTEST_SKIP() << "only run as a child process";
  detail::query_gl_renderer();
  detail::query_gl_renderer();
  if (std::string(plant) == "1")
    plant_leak();
}

// Mesa's software driver keeps memory it never frees and unloads itself before the leak check,
// which then failed every run of the test above on machines with that driver. The GL stack's
// memory is now left out of the check, and a leak of ours beside the query is still reported.
TEST(Paint, TheGlStacksMemoryIsNotOursOursIsStillReported) {
  if (!detail::ForeignAllocations::checked())
    GTEST_SKIP() << "built without a leak checker";
  test_support::ScratchDir dir("paint-leaks");
  struct Run {
    const char* plant;
    bool reported;
  };
  for (const Run run : {Run{"0", false}, Run{"1", true}}) {
    SCOPED_TRACE(std::string("planted leak: ") + run.plant);
    const std::filesystem::path reports = dir.path() / (std::string("run-") + run.plant);
    std::filesystem::create_directories(reports);
    const pid_t child = test_support::start_test_child(
        "PaintChild.QueryGlRenderer",
        {std::string("ZARN_CHILD_PLANT=") + run.plant,
         "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:exitcode=23:log_path=" +
             (reports / "report").string()});
    ASSERT_GE(child, 0);
    const int status = test_support::wait_for_child(child);
    ASSERT_TRUE(WIFEXITED(status));
    std::string report;
    for (const auto& file : std::filesystem::directory_iterator(reports)) {
      std::ifstream in(file.path());
      report += std::string(std::istreambuf_iterator<char>(in), {});
    }
    if (!run.reported) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << report;
      EXPECT_EQ(report, "");
      continue;
    }
    EXPECT_EQ(WEXITSTATUS(status), 23) << report;
    EXPECT_THAT(report, ::testing::HasSubstr("Direct leak of 4321 byte(s) in 1 object(s)"));
    EXPECT_THAT(report, ::testing::HasSubstr("plant_leak"));
    EXPECT_THAT(report, ::testing::HasSubstr("SUMMARY: AddressSanitizer: 4321 byte(s) leaked in 1 "
                                             "allocation(s)"));
  }
}

}  // namespace
}  // namespace desktop
