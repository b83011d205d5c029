#include "lib/desktop/image.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>

namespace desktop {

Result<void> check_png(std::span<const unsigned char> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  const bool ok = loader != nullptr &&
                  gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) &&
                  gdk_pixbuf_loader_close(loader, &error);
  std::string reason;
  if (!ok) {
    reason = error != nullptr ? error->message : "the image cannot be decoded";
    if (loader != nullptr) {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
  }
  g_clear_error(&error);
  if (loader != nullptr) {
    g_object_unref(loader);
  }
  if (!ok) {
    return fail(std::move(reason));
  }
  return {};
}

}  // namespace desktop
