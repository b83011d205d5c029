// Memory that a system library allocates for itself, kept out of the leak checker's report.
//
// Mesa's software GL driver (swrast_dri.so, Mesa 22.3 on Debian 12) keeps two blocks of 128
// bytes from its one-time initialisation in eglInitialize and drops them when eglTerminate
// unloads it. LeakSanitizer then reports them at exit as direct leaks "in <unknown module>":
// the library is gone, so no suppression can name it. Which drivers do this, and how much they
// keep, differs from machine to machine; none of it is ours to fix.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define ZARN_DESKTOP_LEAK_CHECKER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(ZARN_DESKTOP_LEAK_CHECKER)
#define ZARN_DESKTOP_LEAK_CHECKER 1
#endif

#ifdef ZARN_DESKTOP_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

namespace desktop::detail {

// While one lives, the allocations made on this thread are not counted as leaks, wherever they
// end up; other threads' are. Keep one around calls into a foreign library only, and let no code
// of ours that allocates run inside it: a leak of ours there would go unreported. Without a
// leak checker in the build it does nothing.
class ForeignAllocations {
 public:
  ForeignAllocations() {
#ifdef ZARN_DESKTOP_LEAK_CHECKER
    __lsan_disable();
#endif
  }
  ~ForeignAllocations() {
#ifdef ZARN_DESKTOP_LEAK_CHECKER
    __lsan_enable();
#endif
  }
  ForeignAllocations(const ForeignAllocations&) = delete;
  ForeignAllocations& operator=(const ForeignAllocations&) = delete;

  // Whether this build has a leak checker for the scope to quiet.
  static constexpr bool checked() {
#ifdef ZARN_DESKTOP_LEAK_CHECKER
    return true;
#else
    return false;
#endif
  }
};

}  // namespace desktop::detail
