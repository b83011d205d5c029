/*
 * Decodes PNG bytes through a gdk-pixbuf loader fixed to the png type. decode_png returns either a
 * new image reference or a PngFailure. check_png runs the same decode, drops the image reference,
 * and turns a failure into a Result, using a generic message when the decoder gave no reason.
 */
#include "lib/desktop/image.hpp"

#include <string>
#include <utility>

#include "lib/desktop/image_linux.hpp"

namespace desktop {

namespace detail {

tl::expected<GdkPixbuf*, PngFailure> decode_png(std::span<const unsigned char> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) {
    return tl::unexpected(PngFailure{.no_decoder = true, .reason = {}});
  }
  GError* error = nullptr;
  // Close runs only after a successful write, since && stops at the first failure; both calls
  // report into the same error.
  const bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) &&
                  gdk_pixbuf_loader_close(loader, &error);
  GdkPixbuf* image = nullptr;
  PngFailure failure;
  if (ok) {
    // The loader owns the image it made; the caller's reference outlives the loader.
    image = gdk_pixbuf_loader_get_pixbuf(loader);
    if (image != nullptr) {
      g_object_ref(image);
    }
  } else {
    if (error != nullptr) {
      failure.reason = error->message;
    }
    // The loader is closed even on failure so it is not released while still open, and any second
    // error from this close is ignored.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_clear_error(&error);
  g_object_unref(loader);
  if (!ok) {
    return tl::unexpected(std::move(failure));
  }
  return image;
}

}  // namespace detail

Result<void> check_png(std::span<const unsigned char> png) {
  auto image = detail::decode_png(png);
  if (!image) {
    // A missing decoder carries an empty reason, so it ends here as "the image cannot be decoded".
    return fail(image.error().reason.empty() ? std::string("the image cannot be decoded")
                                             : std::move(image.error().reason));
  }
  // A success without an image still counts as a passing check.
  if (*image != nullptr) {
    g_object_unref(*image);
  }
  return {};
}

}  // namespace desktop
