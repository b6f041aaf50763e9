// The front end's build output, compressed into the executable, and the rules
// by which a page's request finds its file. Nothing here knows Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyr::assets {

// One file of the table: its key ("/" + path in the build output) and where its
// Brotli stream lies in the table's blob. Identical files share one stream.
struct Entry {
  std::string_view key;
  std::uint32_t offset;
  std::uint32_t size;
};

// A perfect hash over the keys: the key's hash picks a bucket, the bucket's
// displacement pair picks the one slot that can hold the key.
struct Table {
  const unsigned char* blob;
  const Entry* entries;
  std::size_t entry_count;
  const std::uint32_t* displacements;  // two values per bucket
  std::size_t bucket_count;
  const std::int32_t* slots;  // entry index or -1
  std::size_t slot_count;
  std::uint64_t seed;
};

// The hash shared by the generator and the look-up (FNV-1a over the bytes,
// then mixed with the seed).
constexpr std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}
struct KeyHash {
  std::uint32_t bucket_part, f1, f2;
};
constexpr KeyHash hash_key(std::uint64_t seed, std::string_view key) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ seed;
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  std::uint64_t a = mix64(h);
  std::uint64_t b = mix64(h ^ 0x9e3779b97f4a7c15ULL);
  return {static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(b)};
}
constexpr std::size_t slot_of(const KeyHash& h, std::uint32_t d1, std::uint32_t d2, std::size_t slot_count) {
  return static_cast<std::size_t>((static_cast<std::uint64_t>(h.f1) * d1 + d2 + h.f2) % slot_count);
}

// The entry stored under exactly this key, or nullptr (one hash, one compare).
const Entry* lookup(const Table& table, std::string_view key);

// The decoded bytes of the file under `key`; nothing when the key is absent or
// its stream does not decode.
std::optional<std::string> find(const Table& table, std::string_view key);

// Content type of a served file: from its bytes where they carry a known
// signature, else from the extension of the requested path.
std::string content_type(std::string_view path, std::string_view bytes);

// The page's security policy as a meta tag, placed first in the head so it
// governs every element after it.
std::string with_csp_meta(std::string_view html, std::string_view csp);

struct Response {
  bool found = false;  // false: body is the not-found text
  std::string key;     // the key that hit
  std::string content_type;
  std::string body;
};

// Percent-decoding as UTF-8 text; invalid sequences become U+FFFD.
std::string percent_decode(std::string_view s);

// Serves one request URL of the local origin: query and fragment cut, the
// path decoded, then the key, key + ".html", key + "/index.html" and
// "/index.html" tried in turn. HTML pages carry `csp` when it is not empty.
Response serve(const Table& table, std::string_view url, std::string_view origin, std::string_view csp);

// A window icon as plain pixels: red, green, blue, alpha (8 bits each), rows
// from top to bottom.
struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// The window icon of an .ico file: its 32 x 32 image (or else its largest one)
// of 32 bits per pixel, turned from the file's bottom-up blue, green, red,
// alpha rows. Nothing for a file that holds no such image.
std::optional<Icon> decode_icon(std::string_view ico);

}  // namespace vyr::assets

// The table generated from ui/dist (library vyr_ui_assets).
namespace vyr::assets::ui {
const Table& table();
}
