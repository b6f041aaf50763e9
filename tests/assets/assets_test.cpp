/*
 * Checks the embedded asset table and the way a request is answered from it. find() looks a key up
 * and decodes its stream; serve() turns an address into a key, falls back to the entry page when
 * no file matches, picks the content type and puts the security policy into pages. The fixture
 * table is compared with the folder it was built from, and tables built by hand cover the broken
 * and empty cases. Icon decoding is tested on .ico files that are assembled byte by byte.
 */
#include "assets/assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace vyr::assets::fixture {
// Declared by hand because the included header does not offer the fixture's table; the definition
// is linked in from elsewhere.
const Table& table();
}

namespace {

namespace fs = std::filesystem;
using vyr::assets::Table;
// Has no slash at the end, so a key, which starts with one, can be appended to form a full
// address.
const char* kOrigin = "vyr://localhost";
const char* kCsp = "default-src 'self'; script-src 'self' 'unsafe-inline'";

// Reads in binary mode, so the bytes compare exactly. A file that cannot be opened gives an empty
// text, not an error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every file under `root` is in `table` under its key and decodes to its bytes.
void expect_table_matches_folder(const Table& table, const fs::path& root) {
  // Counted so the comparison works both ways: each file is found in the table, and an equal count
  // then means the table holds no entry without a file. ASSERT_TRUE needs a function that returns
  // void, and leaves this helper, not the calling test.
  std::size_t files = 0;
  for (const auto& de : fs::recursive_directory_iterator(root)) {
    if (!de.is_regular_file()) continue;
    ++files;
    // Keys are paths relative to the root with a leading slash. generic_string gives forward
    // slashes whatever the system uses.
    const std::string key = "/" + fs::relative(de.path(), root).generic_string();
    auto got = vyr::assets::find(table, key);
    ASSERT_TRUE(got) << key;
    EXPECT_EQ(*got, read_file(de.path())) << key;
  }
  EXPECT_EQ(table.entry_count, files);
}

TEST(AssetTable, EveryFixtureFileDecodesToItsBytes) {
  expect_table_matches_folder(vyr::assets::fixture::table(), VYR_FIXTURE_DIR);
}

TEST(AssetTable, EveryFileOfTheFrontEndBuildIsEmbedded) {
  // The front end is a separate build step. Without its output there is nothing to compare with,
  // so the test is skipped and does not fail.
  if (!fs::exists(fs::path(VYR_UI_DIST) / "index.html")) GTEST_SKIP() << "ui/dist not built";
  const Table& t = vyr::assets::ui::table();
  expect_table_matches_folder(t, VYR_UI_DIST);
  // And each is served with its own bytes; pages with the policy in front.
  for (std::size_t i = 0; i < t.entry_count; ++i) {
    const std::string key(t.entries[i].key);
    auto r = vyr::assets::serve(t, std::string(kOrigin) + key, kOrigin, kCsp);
    ASSERT_TRUE(r.found) << key;
    EXPECT_EQ(r.key, key);
    const std::string plain = *vyr::assets::find(t, key);
    // Pages are the one kind of file that is changed on the way out, so the others must match
    // their stored bytes exactly.
    if (key.ends_with(".html")) EXPECT_EQ(r.body, vyr::assets::with_csp_meta(plain, kCsp)) << key;
    else EXPECT_EQ(r.body, plain) << key;
  }
}

TEST(AssetTable, IdenticalFilesShareOneStream) {
  const Table& t = vyr::assets::fixture::table();
  const auto* a = vyr::assets::lookup(t, "/sounds/success.wav");
  const auto* b = vyr::assets::lookup(t, "/sounds/stock-arrow-whoosh-1234.wav");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->offset, b->offset);
  EXPECT_EQ(a->size, b->size);
  std::set<std::uint32_t> offsets;
  for (std::size_t i = 0; i < t.entry_count; ++i) offsets.insert(t.entries[i].offset);
  // One less than the number of entries: the two sound files share an offset, and no other pair
  // does.
  EXPECT_EQ(offsets.size(), t.entry_count - 1);
}

TEST(AssetTable, LookupIsExact) {
  const Table& t = vyr::assets::fixture::table();
  for (const char* miss : {"/Index.html", "index.html", "/index.htm", "/index.html/", "", "/", "/sounds"})
    EXPECT_EQ(vyr::assets::lookup(t, miss), nullptr) << miss;
  // The key has 11 characters; a length of 12 takes in the zero byte after it. Lookup has to
  // compare lengths and not stop at that zero.
  EXPECT_EQ(vyr::assets::lookup(t, std::string_view("/index.html\0", 12)), nullptr);
}

TEST(AssetTable, BrokenStreamCountsAsMissing) {
  const Table& t = vyr::assets::fixture::table();
  // Works on a copy of the entries, so the shared table stays intact for other tests. The copy
  // must outlive broken, which points into it.
  std::vector<vyr::assets::Entry> entries(t.entries, t.entries + t.entry_count);
  Table broken = t;
  broken.entries = entries.data();
  for (auto& e : entries)
    if (e.key == "/index.html") e.size -= 2;  // truncated
  for (auto& e : entries)
    if (e.key == "/splashscreen.html") e.size += 1;  // trailing garbage
  // A stream that is two bytes short and one that is a byte too long must both fail outright,
  // without returning partial data. The untouched entry next to them still decodes.
  EXPECT_FALSE(vyr::assets::find(broken, "/index.html"));
  EXPECT_FALSE(vyr::assets::find(broken, "/splashscreen.html"));
  EXPECT_TRUE(vyr::assets::find(broken, "/changelog.json"));
  // The entry page cannot decode, so nothing is left to fall back on.
  auto r = vyr::assets::serve(broken, "vyr://localhost/nothing/here", kOrigin, kCsp);
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.body, "asset not found: nothing/here");
}

struct ServeCase {
  const char* url;
  const char* key;  // the key that is served
  const char* type;
};

TEST(ServeRequest, RequestToKeyTable) {
  // The path is tried as written, then with .html added, then as a folder with index.html, and
  // last the entry page is served. So /splashscreen gives /splashscreen.html and /docs gives
  // /docs/index.html. The query and fragment are cut off first, and a slash at the end makes no
  // difference.
  const ServeCase cases[] = {
      {"vyr://localhost", "/index.html", "text/html"},
      {"vyr://localhost/", "/index.html", "text/html"},
      {"vyr://localhost/index.html", "/index.html", "text/html"},
      {"vyr://localhost/index.html#/voice-overlay", "/index.html", "text/html"},
      {"vyr://localhost/#/notification-overlay", "/index.html", "text/html"},
      {"vyr://localhost/index.html?x=1&y=2", "/index.html", "text/html"},
      {"vyr://localhost/index.html?q#frag", "/index.html", "text/html"},
      {"vyr://localhost/splashscreen.html", "/splashscreen.html", "text/html"},
      {"vyr://localhost/splashscreen", "/splashscreen.html", "text/html"},
      {"vyr://localhost/splashscreen/", "/splashscreen.html", "text/html"},
      {"vyr://localhost/docs", "/docs/index.html", "text/html"},
      {"vyr://localhost/docs/", "/docs/index.html", "text/html"},
      {"vyr://localhost/assets/index-AbC-12x.js", "/assets/index-AbC-12x.js", "text/javascript"},
      {"vyr://localhost/assets/index-AbC-12x.js#top", "/assets/index-AbC-12x.js", "text/javascript"},
      {"vyr://localhost/assets/index%2DAbC%2d12x.js", "/assets/index-AbC-12x.js", "text/javascript"},
      {"vyr://localhost/assets/index-Q1w2.css", "/assets/index-Q1w2.css", "text/css"},
      {"vyr://localhost/dir%20with%20space/caf%C3%A9.txt", "/dir with space/caf\xc3\xa9.txt", "text/plain"},
      // Names no file: the entry page, typed from its bytes.
      {"vyr://localhost/assets/missing.js", "/index.html", "text/html"},
      {"vyr://localhost/assets/", "/index.html", "text/html"},
      {"vyr://localhost/assets", "/index.html", "text/html"},
      {"vyr://localhost/Index.html", "/index.html", "text/html"},
      {"vyr://localhost/caf%C3", "/index.html", "text/html"},
      // Not of the local origin: an empty path, so the entry page.
      {"https://example.com/splashscreen.html", "/index.html", "text/html"},
      {"vyr://otherhost/splashscreen.html", "/index.html", "text/html"},
      {"vyr://localhost/images/logo.png", "/images/logo.png", "image/png"},
      {"vyr://localhost/images/mark.svg", "/images/mark.svg", "image/svg+xml"},
      {"vyr://localhost/icon.ico", "/icon.ico", "image/vnd.microsoft.icon"},
      {"vyr://localhost/sounds/success.wav", "/sounds/success.wav", "audio/x-wav"},
      {"vyr://localhost/sounds/pop.mp3", "/sounds/pop.mp3", "audio/mpeg"},
      {"vyr://localhost/sounds/README.md", "/sounds/README.md", "text/html"},
      {"vyr://localhost/changelog.json", "/changelog.json", "application/json"},
  };
  const Table& t = vyr::assets::fixture::table();
  for (const auto& c : cases) {
    auto r = vyr::assets::serve(t, c.url, kOrigin, kCsp);
    ASSERT_TRUE(r.found) << c.url;
    EXPECT_EQ(r.key, c.key) << c.url;
    EXPECT_EQ(r.content_type, c.type) << c.url;
    // The served key decides, not the address or the type. A request for missing.js gets the entry
    // page with its policy, while README.md is typed as text/html but gets none.
    const bool page = std::string_view(c.key).ends_with(".html");
    EXPECT_EQ(r.body.find("Content-Security-Policy") != std::string::npos, page) << c.url;
  }
}

TEST(ServeRequest, SameFileBytesUnderBothSoundKeys) {
  const Table& t = vyr::assets::fixture::table();
  auto a = vyr::assets::serve(t, "vyr://localhost/sounds/success.wav", kOrigin, kCsp);
  auto b = vyr::assets::serve(t, "vyr://localhost/sounds/stock-arrow-whoosh-1234.wav", kOrigin, kCsp);
  EXPECT_EQ(a.body, b.body);
  EXPECT_EQ(a.body, read_file(fs::path(VYR_FIXTURE_DIR) / "sounds/success.wav"));
}

// With an empty policy no tag is inserted, so the page is byte for byte the stored file.
TEST(ServeRequest, NoPolicyMeansPagesAsStored) {
  auto r = vyr::assets::serve(vyr::assets::fixture::table(), "vyr://localhost/", kOrigin, "");
  EXPECT_EQ(r.body, read_file(fs::path(VYR_FIXTURE_DIR) / "index.html"));
}

TEST(ServeRequest, EmptyTableAnswersNotFound) {
  // The smallest table that can be searched: one slot whose -1 points to no entry, and an entry
  // count of 0. The array none still has one element because C++ has no empty arrays.
  const std::int32_t slots[] = {-1};
  const std::uint32_t disp[] = {0, 0};
  const vyr::assets::Entry none[] = {{}};
  const Table empty{nullptr, none, 0, disp, 1, slots, 1, 0};
  auto r = vyr::assets::serve(empty, "vyr://localhost/assets/a%20b.js?x", kOrigin, kCsp);
  EXPECT_FALSE(r.found);
  // The message shows the path after decoding, without its query or leading slash:
  // /assets/a%20b.js?x becomes "assets/a b.js".
  EXPECT_EQ(r.body, "asset not found: assets/a b.js");
  EXPECT_EQ(vyr::assets::serve(empty, "vyr://localhost", kOrigin, kCsp).body, "asset not found: index.html");
}

TEST(ContentType, SignatureFirstThenExtension) {
  struct Case {
    const char* path;
    std::string bytes;
    const char* type;
  };
  // Texts with zero bytes inside are given an explicit length, since a plain literal would end at
  // the first zero. For RIFF files the name at byte 8 decides: WAVE is sound, WEBP is an image.
  const Case cases[] = {
      {"a.js", "const x = 1;", "text/javascript"},
      {"a.mjs", "export {}", "text/javascript"},
      {"a.css", "body{}", "text/css"},
      {"a.json", "{}", "application/json"},
      {"a.md", "# Title", "text/html"},
      {"noext", "plain words", "text/html"},
      {"a.weird", "plain words", "text/html"},
      {"A.PNG", "not a png", "image/png"},
      {"a.woff2", "wOF2....", "font/woff2"},
      {"a.txt", "hello", "text/plain"},
      // Bytes with a signature win over the extension...
      {"a.js", std::string("\x89PNG\r\n\x1a\n", 8), "image/png"},
      {"a.bin", std::string("RIFF\0\0\0\0WAVEfmt ", 16), "audio/x-wav"},
      {"a.bin", std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"x", std::string("\0\0\1\0\1\0", 6), "image/vnd.microsoft.icon"},
      {"a.dat", "ID3\2\0", "audio/mpeg"},
      {"a.dat", "\xff\xfb\x90\x00", "audio/mpeg"},
      {"a.dat", "\xff\xd8\xff\xe0", "image/jpeg"},
      {"a.dat", "GIF89a", "image/gif"},
      {"a.dat", "OggS", "audio/ogg"},
      {"a.dat", "%PDF-1.7", "application/pdf"},
      {"page", "  \n<!DOCTYPE html><html>", "text/html"},
      {"a.txt", "<html><body>", "text/html"},
      {"a.js", "\xef\xbb\xbf<!doctype html>", "text/html"},
      // ...except for SVG, which is never sniffed.
      {"a.svg", "<!doctype html>", "image/svg+xml"},
      {"a.svg", std::string("\x89PNG\r\n\x1a\n", 8), "image/svg+xml"},
      // Text that only looks like text keeps the extension's type.
      {"a.css", "<!-- not html -->", "text/css"},
  };
  for (const auto& c : cases) EXPECT_EQ(vyr::assets::content_type(c.path, c.bytes), c.type) << c.path << " " << c.bytes;
}

TEST(PercentDecode, Utf8WithReplacement) {
  // A broken escape such as %zz stays as written, while decoded bytes that are not valid UTF-8 are
  // replaced. %E2%82 is a good start cut short and gives one replacement; in %ED%A0%80 the second
  // byte may not follow the first, so each of the three bytes is replaced.
  const std::pair<const char*, const char*> cases[] = {
      {"a%20b", "a b"},
      {"%2D%2d", "--"},
      {"caf%C3%A9", "caf\xc3\xa9"},
      {"100%", "100%"},
      {"%zz%4", "%zz%4"},
      {"%C3", "\xef\xbf\xbd"},
      {"%FFx", "\xef\xbf\xbdx"},
      {"%E2%82", "\xef\xbf\xbd"},                             // cut three-byte sequence: one replacement
      {"%ED%A0%80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"%C0%AF", "\xef\xbf\xbd\xef\xbf\xbd"},                 // overlong
      {"%F0%9F%98%80", "\xf0\x9f\x98\x80"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(vyr::assets::percent_decode(in), out) << in;
}

TEST(CspMeta, PlacedFirstInTheHeadAndEscaped) {
  // Holds a quote and an ampersand, which would end or change the content attribute if they were
  // not escaped.
  const std::string csp = "default-src 'self'; connect-src wss://a\"b&c";
  const std::string meta =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'; connect-src "
      "wss://a&quot;b&amp;c\">";
  // A policy in a meta tag covers only what comes after it, so it has to stand before the first
  // script. It goes after the head tag, otherwise after html, otherwise after the doctype,
  // otherwise at the very front. The header tag must not be taken for head.
  const std::pair<std::string, std::string> cases[] = {
      {"<!doctype html><html><head><title>t</title></head></html>",
       "<!doctype html><html><head>" + meta + "<title>t</title></head></html>"},
      {"<HTML><HEAD lang=x><script>1</script>", "<HTML><HEAD lang=x>" + meta + "<script>1</script>"},
      {"<!doctype html><html><header>x</header>", "<!doctype html><html>" + meta + "<header>x</header>"},
      {"<!doctype html>\n<script>1</script>", "<!doctype html>" + meta + "\n<script>1</script>"},
      {"no markup", meta + "no markup"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(vyr::assets::with_csp_meta(in, csp), out) << in;
}

}  // namespace

namespace {

// An .ico file with one 32-bit image whose pixel (x, y) from the top is
// {x, y, 100, 200} in red, green, blue, alpha.
std::string make_ico(int w, int h) {
  // The size of the standard bitmap header, which is also the first field of that header.
  const std::uint32_t bmp_header = 40;
  // Appends a number with its lowest byte first, as the format requires: 32 in four bytes becomes
  // 20 00 00 00 in hex.
  auto le = [](std::string& s, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  std::string pixels;
  for (int y = h - 1; y >= 0; --y)  // stored bottom-up as blue, green, red, alpha
    for (int x = 0; x < w; ++x) pixels += {char(100), char(y), char(x), char(200)};
  // One bit per pixel, with rows padded to four bytes. For 32 by 32 that is 4 * 32 = 128 bytes.
  pixels.append(static_cast<std::size_t>(((w + 31) / 32) * 4 * h), '\0');  // the mask
  std::string image;
  le(image, bmp_header, 4);
  le(image, static_cast<std::uint32_t>(w), 4);
  // The stored height counts the colour rows and the mask rows together, so an icon 32 high says
  // 64.
  le(image, static_cast<std::uint32_t>(2 * h), 4);
  le(image, 1, 2);
  le(image, 32, 2);
  le(image, 0, 4);
  // The fields so far take 4+4+4+2+2+4 = 20 bytes; zeros fill the header up to 40.
  image.append(bmp_header - 20, '\0');
  image += pixels;
  std::string ico;
  le(ico, 0, 2);
  le(ico, 1, 2);
  le(ico, 1, 2);
  ico += {char(w & 0xFF), char(h & 0xFF), 0, 0};
  le(ico, 1, 2);
  le(ico, 32, 2);
  le(ico, static_cast<std::uint32_t>(image.size()), 4);
  // The image starts after the 6-byte file header and one 16-byte directory entry, at offset 22.
  le(ico, 22, 4);
  return ico + image;
}

}  // namespace

TEST(WindowIcon, RowsTopDownInRgbaOrder) {
  auto icon = vyr::assets::decode_icon(make_ico(32, 32));
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 32);
  EXPECT_EQ(icon->height, 32);
  ASSERT_EQ(icon->rgba.size(), 4096u);
  // The first, second and last rows are enough to notice a picture that is upside down, and x and
  // y differ in most samples, which shows up swapped channels.
  for (int y : {0, 1, 31})
    for (int x : {0, 5, 31}) {
      // Four bytes per pixel, rows from the top: pixel (5, 1) starts at 4 * (32 + 5) = 148.
      const auto* p = &icon->rgba[static_cast<std::size_t>(4 * (32 * y + x))];
      EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{x, y, 100, 200})) << x << "," << y;
    }
}

TEST(WindowIcon, RefusesWhatIsNotA32BitIcon) {
  std::string truncated = make_ico(32, 32);
  // The 128-byte mask and the last 72 bytes of the colour rows are lost, so the pixel data itself
  // is incomplete.
  truncated.resize(truncated.size() - 200);
  std::string png_inside = make_ico(16, 16);
  // Offset 22 is where the image begins, so the bitmap header is overwritten by a PNG signature.
  png_inside.replace(22, 8, "\x89PNG\r\n\x1a\n");
  std::string core_header = make_ico(32, 32);  // the old 12-byte bitmap header
  // The lowest byte of the header size: 40 becomes 12.
  core_header[22] = 12;
  std::string eight_bit = make_ico(32, 32);
  // The bit count lies 14 bytes into the bitmap header, after the size, width, height and planes
  // fields. It changes from 32 to 8.
  eight_bit[22 + 14] = 8;
  for (const std::string& bad :
       {std::string(), std::string("not an icon"), truncated, png_inside, core_header, eight_bit})
    EXPECT_FALSE(vyr::assets::decode_icon(bad)) << bad.size();
}

TEST(WindowIcon, TheFrontEndIconDecodes) {
  // A missing icon is taken to mean that the front end was not built, and the test is then
  // skipped.
  auto bytes = vyr::assets::find(vyr::assets::ui::table(), "/icon.ico");
  if (!bytes) GTEST_SKIP() << "ui/dist not built";
  auto icon = vyr::assets::decode_icon(*bytes);
  ASSERT_TRUE(icon);
  // The size is part of the check: 32 by 32 pixels of four bytes make the 4096 bytes expected
  // below.
  EXPECT_EQ(icon->width, 32);
  EXPECT_EQ(icon->rgba.size(), 4096u);
}
