// The packed asset table (made at build time from tests/fixtures/pack by embed-assets), its
// lookup and decompression, and the MIME types.
#include <gtest/gtest.h>

#include "lib/desktop/assets.hpp"
#include "test_pack_assets.hpp"

namespace desktop {
namespace {

// Paths come out in byte order: "/assets/a b.txt" precedes "/assets/app-1a2b.js" because the space
// (0x20) sorts before 'p', and both "/assets" entries precede "/empty.css" and "/index.html". Each
// entry carries the MIME type of its extension.
TEST(AssetTable, PackerSortsAndTypesEveryFile) {
  const AssetTable table = zarn_test::test_pack_assets();
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(table[0].path, "/assets/a b.txt");
  EXPECT_EQ(table[1].path, "/assets/app-1a2b.js");
  EXPECT_EQ(table[2].path, "/empty.css");
  EXPECT_EQ(table[3].path, "/index.html");
  EXPECT_EQ(table[1].mime_type, "text/javascript");
  EXPECT_EQ(table[3].mime_type, "text/html");
}

// Lookup maps "/" to "/index.html" and decodes percent escapes ("%20" to a space) before matching
// paths exactly; relative paths, dot segments, an encoded NUL, a cut or non-hex escape, a bare
// directory and a different letter case all find nothing.
TEST(AssetTable, LooksUpAndDecompresses) {
  const AssetTable table = zarn_test::test_pack_assets();
  struct Case {
    const char* request;
    const char* content;  // nullptr: not found
  };
  const Case cases[] = {
      {"/", "<!doctype html><title>t</title>\n"},
      {"/index.html", "<!doctype html><title>t</title>\n"},
      {"/assets/app-1a2b.js", "export const x = 1;\n"},
      {"/assets/a%20b.txt", "spaced name\n"},
      {"/empty.css", ""},
      {"/assets/", nullptr},
      {"/missing.js", nullptr},
      {"index.html", nullptr},
      {"/assets/../index.html", nullptr},
      {"/./index.html", nullptr},
      {"/index.html%00", nullptr},
      {"/assets/a%2", nullptr},
      {"/assets/a%zzb.txt", nullptr},
      {"/INDEX.HTML", nullptr},
  };
  for (const Case& c : cases) {
    const EmbeddedFile* f = find_asset(table, c.request);
    if (c.content == nullptr) {
      EXPECT_EQ(f, nullptr) << c.request;
      continue;
    }
    // ASSERT returns from the whole test body, so a missing asset ends the loop, not only this
    // case.
    ASSERT_NE(f, nullptr) << c.request;
    Result<std::string> body = decompress(*f);
    ASSERT_TRUE(body) << c.request;
    EXPECT_EQ(*body, c.content);
  }
}

// decompress accepts data only when its unpacked length equals the recorded size, so a size off by
// one either way fails; bytes that do not unpack give an error naming the file's path.
TEST(AssetTable, DamagedDataFails) {
  const EmbeddedFile good = *find_asset(zarn_test::test_pack_assets(), "/assets/app-1a2b.js");
  EmbeddedFile wrong_size = good;
  wrong_size.size = good.size + 1;
  EXPECT_FALSE(decompress(wrong_size));
  wrong_size.size = good.size - 1;
  EXPECT_FALSE(decompress(wrong_size));
  const unsigned char junk[] = {0xff, 0x00, 0x13, 0x37};
  // Fields in order: path, MIME type, packed bytes and their count.
  const EmbeddedFile damaged{"/x.js", "text/javascript", junk, 4};
  Result<std::string> r = decompress(damaged);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "embedded file /x.js is damaged");
}

// The type follows the last extension of the last path segment, ignoring case ("SVG"); no
// extension, a leading-dot name, a dot only in a directory and an unlisted final extension such as
// "gz" all give application/octet-stream.
TEST(MimeType, ByExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-abc.js", "text/javascript"},
      {"/assets/chunk.mjs", "text/javascript"},
      {"/assets/index-abc.css", "text/css"},
      {"/assets/brand-mark-128-x.png", "image/png"},
      {"/assets/inter-latin-400-normal.woff2", "font/woff2"},
      {"/assets/cinzel-latin-700-normal.woff", "font/woff"},
      {"/icon.SVG", "image/svg+xml"},
      {"/data.json", "application/json"},
      {"/README", "application/octet-stream"},
      {"/.hidden", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mime_type_for_path(c.path), c.type) << c.path;
  }
  EXPECT_TRUE(is_html("text/html"));
  EXPECT_FALSE(is_html("text/javascript"));
}

}  // namespace
}  // namespace desktop
