/*
 * Hands a URI to GIO's default handler, and turns a path into a file URI first. Both report GIO's
 * message on failure, or a fixed message when GIO set no error.
 */
#include "lib/desktop/opener.hpp"

#include <gio/gio.h>

namespace desktop {

Result<void> open_uri(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    return {};
  }
  std::string message = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return fail(std::move(message));
}

Result<void> open_path(const std::filesystem::path& path) {
  std::error_code ec;
  // A relative path is resolved against the current folder, because g_filename_to_uri accepts only
  // absolute paths.
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) {
    return fail(ec.message());
  }
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, &error);
  if (uri == nullptr) {
    std::string message = error != nullptr ? error->message : "not a local path";
    g_clear_error(&error);
    return fail(std::move(message));
  }
  Result<void> opened = open_uri(uri);
  // The URI string is freed whatever open_uri returned.
  g_free(uri);
  return opened;
}

}  // namespace desktop
