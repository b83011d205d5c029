// The one PNG decoder of the framework, behind check_png and the window icon alike, so that an
// image check_png accepts is the image the window shows.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <span>
#include <string>

#include <tl/expected.hpp>

namespace desktop::detail {

// Why decode_png gave no image.
struct PngFailure {
  // The system has no PNG decoder at all (gdk-pixbuf's PNG loader is not installed).
  bool no_decoder = false;
  // The decoder's reason; empty when it gave none.
  std::string reason;
};

// Decodes `png` with gdk-pixbuf. On success the image is a new reference that the caller
// releases with g_object_unref; it is null in the odd case of a decoder that succeeds without
// an image. Needs no display; any thread.
tl::expected<GdkPixbuf*, PngFailure> decode_png(std::span<const unsigned char> png);

}  // namespace desktop::detail
