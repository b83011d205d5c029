// Finds out whether the GL stack is software only and, if so, has WebKit paint on the CPU.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <glib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

#include "lib/desktop/application_linux.hpp"
#include "lib/desktop/foreign_allocations.hpp"

namespace desktop {

namespace {

// WebKit's own variables that change how it paints. A player who sets any of them has chosen,
// so the framework adds none of its own.
constexpr const char* kPlayerVariables[] = {
    "WEBKIT_SKIA_ENABLE_CPU_RENDERING", "WEBKIT_SKIA_CPU_PAINTING_THREADS",
    "WEBKIT_SKIA_GPU_PAINTING_THREADS", "WEBKIT_SKIA_HYBRID_PAINTING_MODE_STRATEGY",
    "WEBKIT_DISABLE_COMPOSITING_MODE",  "WEBKIT_FORCE_COMPOSITING_MODE",
    "WEBKIT_DISABLE_DMABUF_RENDERER",   "WEBKIT_FORCE_DMABUF_RENDERER",
    "WEBKIT_DMABUF_RENDERER_FORCE_SHM",
};

std::optional<std::string> player_variable() {
  for (const char* name : kPlayerVariables) {
    if (const char* value = g_getenv(name); value != nullptr) {
      return std::string(name) + "=" + value;
    }
  }
  return std::nullopt;
}

std::optional<std::string> first_render_node() {
  std::error_code ec;
  std::filesystem::directory_iterator it("/dev/dri", ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (it->path().filename().string().rfind("renderD", 0) == 0) {
      return it->path().string();
    }
  }
  return std::nullopt;
}

bool has_extension(const char* list, std::string_view name) {
  if (list == nullptr) {
    return false;
  }
  for (std::string_view rest(list); !rest.empty();) {
    const std::size_t end = rest.find(' ');
    if (rest.substr(0, end) == name) {
      return true;
    }
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return false;
}

// Asks Mesa for the renderer's name and copies it into `name` (cut to its size, always
// terminated); false when it cannot be asked. Everything here is a call into EGL and GL, and no
// code of ours allocates, so that ForeignAllocations covers the GL stack's memory and nothing else.
bool copy_gl_renderer(std::span<char> name) {
  // A context on Mesa's surfaceless platform needs neither a display connection nor a window,
  // and picks the same driver the render node would get. Stacks without that platform (the
  // proprietary drivers) answer nothing, which leaves WebKit's default.
  if (!has_extension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS),
                     "EGL_MESA_platform_surfaceless")) {
    return false;
  }
  auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  using GetString = const unsigned char* (*)(unsigned int);
  auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
  if (get_display == nullptr || get_string == nullptr) {
    return false;
  }
  EGLDisplay display = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY || eglInitialize(display, nullptr, nullptr) != EGL_TRUE) {
    return false;
  }
  bool answered = false;
  const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
  if (has_extension(extensions, "EGL_KHR_no_config_context") &&
      has_extension(extensions, "EGL_KHR_surfaceless_context") &&
      eglBindAPI(EGL_OPENGL_ES_API) == EGL_TRUE) {
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context != EGL_NO_CONTEXT) {
      if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE) {
        constexpr unsigned int kGlRenderer = 0x1F01;
        if (const unsigned char* text = get_string(kGlRenderer); text != nullptr) {
          std::snprintf(name.data(), name.size(), "%s", reinterpret_cast<const char*>(text));
          answered = true;
        }
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      eglDestroyContext(display, context);
    }
  }
  eglTerminate(display);
  eglReleaseThread();
  return answered;
}

}  // namespace

namespace detail {

std::optional<std::string> query_gl_renderer() {
  // Renderer names are short ("llvmpipe (LLVM 15.0.6, 256 bits)", "AMD Radeon RX 6600 (navi23,
  // LLVM 15.0.6, DRM 3.49, 6.1.0)"); a longer one is only cut, and still names its driver.
  std::array<char, 256> name{};
  bool answered = false;
  {
    ForeignAllocations driver;
    answered = copy_gl_renderer(name);
  }
  if (!answered) {
    return std::nullopt;
  }
  return std::string(name.data());
}

PaintPath choose_paint_path() {
  GlFacts facts;
  facts.player_variable = player_variable();
  if (!facts.player_variable) {
    facts.render_node = first_render_node();
    // Without a render node Mesa can only rasterize in software: no need to ask it.
    if (facts.render_node) {
      facts.renderer = query_gl_renderer();
    }
  }
  PaintPath path = decide_paint_path(facts);
  if (path.kind == PaintPath::Kind::cpu) {
    // WebKit offers no setting for this: the hardware-acceleration policy "never" also turns
    // compositing off. The web process inherits the variable.
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", TRUE);
  }
  return path;
}

}  // namespace detail

const PaintPath& Application::paint_path() const {
  return impl_->paint_path;
}

}  // namespace desktop
