#include "core/self_update.hpp"

#include <system_error>

#include "core/log.hpp"
#include "core/source.hpp"
#include "core/text.hpp"
#include "core/version.hpp"

namespace zarn {

namespace fs = std::filesystem;

Result<fs::path> download_installer(const ProgressSink& sink, const LauncherRelease& release,
                                    std::string_view manifest_url, const fs::path& folder,
                                    const HttpClient& client) {
  SourceLocation base = ZARN_TRY(SourceLocation::parse(manifest_url));
  SourceLocation source = ZARN_TRY(SourceLocation::resolve(base, release.download_url));

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec)
    return fail(LauncherError::io("create installer dir", folder, ec));

  fs::path target = folder / ("ProjectZarn-launcher-" +
                              file_name_version(release.version.display()) + "-setup.exe");
  log::info("zarn_core::self_update", "downloading launcher {} from {} -> {}",
            release.version.display(), source.text(), text::display_path(target));
  std::string actual = ZARN_TRY(download_file(client, source, target, sink));

  sink(UpdateProgress{UpdateProgress::Verifying{}});
  std::string expected = text::ascii_lowercase(text::trim(release.sha256));
  if (actual != expected) {
    fs::remove(target, ec);  // a file we cannot remove is refused all the same
    return fail(LauncherError::checksum(expected, actual));
  }
  return target;
}

}  // namespace zarn
