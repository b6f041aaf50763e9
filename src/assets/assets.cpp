/*
 * Answers page requests from a table of Brotli-compressed files. A request URL is reduced to a
 * path, the path gives a short list of keys, and the first key whose stream decodes supplies the
 * body. The content type and, for HTML, the policy tag are worked out from those decoded bytes.
 * Icon decoding stands apart and turns the bitmap inside an .ico file into plain pixels. The
 * functions keep no state between calls, so the table and the bytes passed in decide each result.
 */
#include "assets/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <cstring>

namespace vyr::assets {

const Entry* lookup(const Table& table, std::string_view key) {
  // An empty table stops here, since both counts are used as divisors below.
  if (table.slot_count == 0 || table.bucket_count == 0) return nullptr;
  const KeyHash h = hash_key(table.seed, key);
  const std::size_t bucket = h.bucket_part % table.bucket_count;
  const std::size_t slot =
      slot_of(h, table.displacements[2 * bucket], table.displacements[2 * bucket + 1], table.slot_count);
  const std::int32_t index = table.slots[slot];
  // A key that was never stored still hashes to some slot. That slot is either empty (-1) or holds
  // another key, which is why the full key is compared before the entry is returned.
  if (index < 0) return nullptr;
  const Entry& e = table.entries[index];
  return e.key == key ? &e : nullptr;
}

namespace {

// Streams the decoder through 4 KiB windows; any error (a truncated stream
// included) drops the partial output.
std::optional<std::string> decode(const unsigned char* data, std::size_t size) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  // The compressed size is only a first guess at the capacity; the string grows as windows are
  // appended.
  out.reserve(size);
  std::array<std::uint8_t, 4096> window;
  std::size_t pos = 0;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  for (;;) {
    std::size_t chunk = std::min<std::size_t>(4096, size - pos);
    const std::uint8_t* next_in = data + pos;
    std::size_t avail_in = chunk;
    // One input chunk can fill the output window many times, so the decoder is called again with
    // the remaining input until it stops asking for room. The window is emptied after each call,
    // and only the part written is appended.
    do {
      std::uint8_t* next_out = window.data();
      std::size_t avail_out = window.size();
      r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      out.append(reinterpret_cast<const char*>(window.data()), window.size() - avail_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // Counts only the bytes the decoder consumed. When the stream ends inside a chunk, pos stays
    // short of size, and the check after the loop can tell that bytes are left over.
    pos += chunk - avail_in;
    if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) break;
    if (pos >= size) break;  // stream ended early
  }
  BrotliDecoderDestroyInstance(st);
  // Bytes after the end of the stream also count as a broken stream.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || pos != size) return std::nullopt;
  return out;
}

bool starts_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.compare(0, p.size(), p) == 0;
}

// Ignores ASCII case in s only, so p must be given in lower case.
bool istarts_with(std::string_view s, std::string_view p) {
  if (s.size() < p.size()) return false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != p[i]) return false;
  }
  return true;
}

// Gives the type the leading bytes show, or an empty view when none matches. The sv suffix matters
// for signatures with zero bytes: as a plain literal, one starting with \x00 would become an empty
// prefix and match every file.
std::string_view sniff(std::string_view b) {
  using namespace std::string_view_literals;
  if (starts_with(b, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts_with(b, "\xff\xd8\xff"sv)) return "image/jpeg";
  if (starts_with(b, "GIF87a"sv) || starts_with(b, "GIF89a"sv)) return "image/gif";
  // A RIFF file names its kind in bytes 8 to 11, after the tag and a four-byte length. An unlisted
  // kind falls through to the later tests.
  if (b.size() >= 12 && starts_with(b, "RIFF"sv)) {
    std::string_view kind = b.substr(8, 4);
    if (kind == "WAVE") return "audio/x-wav";
    if (kind == "WEBP") return "image/webp";
    if (kind == "AVI ") return "video/x-msvideo";
  }
  if (starts_with(b, "\x00\x00\x01\x00"sv) && b.size() >= 6) return "image/vnd.microsoft.icon";
  if (starts_with(b, "ID3"sv)) return "audio/mpeg";
  // An MP3 without an ID3 tag starts with a frame header: eleven set bits, then layer bits that
  // must not be zero. For ff fb, fb & e0 is e0 and fb & 06 is 02, so it matches.
  if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xff && (static_cast<unsigned char>(b[1]) & 0xe0) == 0xe0 &&
      (static_cast<unsigned char>(b[1]) & 0x06) != 0)
    return "audio/mpeg";
  if (starts_with(b, "OggS"sv)) return "audio/ogg";
  if (starts_with(b, "fLaC"sv)) return "audio/x-flac";
  if (starts_with(b, "%PDF-"sv)) return "application/pdf";
  if (starts_with(b, "wOF2"sv)) return "font/woff2";
  if (starts_with(b, "wOFF"sv)) return "font/woff";
  // The literal is split because the "a" of "asm" is a hex digit and would be read as part of the
  // \x escape.
  if (starts_with(b,
                  "\x00"
                  "asm"sv))
    return "application/wasm";
  if (starts_with(b, "PK\x03\x04"sv)) return "application/zip";
  // HTML may start with a byte order mark and white space, so both are skipped before the tag is
  // compared.
  std::size_t i = 0;
  if (starts_with(b, "\xef\xbb\xbf"sv)) i = 3;
  while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\n' || b[i] == '\r')) ++i;
  std::string_view rest = b.substr(i);
  if (istarts_with(rest, "<!doctype html") || istarts_with(rest, "<html")) return "text/html";
  return {};
}

// Looks for the dot in the last path segment only, so "v1.2/page" has no extension. A missing or
// unknown extension counts as HTML.
std::string_view by_extension(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "text/html";
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static constexpr std::pair<std::string_view, std::string_view> table[] = {
      {"html", "text/html"},        {"htm", "text/html"},
      {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"css", "text/css"},          {"json", "application/json"},
      {"map", "application/json"},  {"png", "image/png"},
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},         {"webp", "image/webp"},
      {"svg", "image/svg+xml"},     {"ico", "image/vnd.microsoft.icon"},
      {"wav", "audio/x-wav"},       {"mp3", "audio/mpeg"},
      {"ogg", "audio/ogg"},         {"woff", "font/woff"},
      {"woff2", "font/woff2"},      {"ttf", "font/ttf"},
      {"otf", "font/otf"},          {"txt", "text/plain"},
      {"wasm", "application/wasm"}, {"pdf", "application/pdf"},
      {"mp4", "video/mp4"},         {"webm", "video/webm"},
  };
  for (const auto& [e, type] : table)
    if (e == ext) return type;
  return "text/html";
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence at s[i], or 0 with `bad` set to the
// length of the longest prefix that could have started one (at least 1).
std::size_t utf8_seq(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t len;
  // lo and hi bound the second byte alone. The narrower ranges below shut out overlong forms
  // (after e0 and f0), surrogates (after ed) and values above U+10FFFF (after f4).
  unsigned char lo = 0x80, hi = 0xbf;
  if (c >= 0xc2 && c <= 0xdf) len = 2;
  else if (c == 0xe0) {
    len = 3;
    lo = 0xa0;
  } else if (c >= 0xe1 && c <= 0xec) len = 3;
  else if (c == 0xed) {
    len = 3;
    hi = 0x9f;
  } else if (c >= 0xee && c <= 0xef) len = 3;
  else if (c == 0xf0) {
    len = 4;
    lo = 0x90;
  } else if (c >= 0xf1 && c <= 0xf3) len = 4;
  else if (c == 0xf4) {
    len = 4;
    hi = 0x8f;
  } else return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char ck = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xbf;
    if (ck < l || ck > h) return 0;
    // For e2 82 41, 82 is accepted and bad becomes 2, then 41 fails. The caller replaces the two
    // bytes with one U+FFFD and reads 41 afresh as "A".
    bad = k + 1;
  }
  return len;
}

}  // namespace

std::optional<std::string> find(const Table& table, std::string_view key) {
  const Entry* e = lookup(table, key);
  if (!e) return std::nullopt;
  return decode(table.blob + e->offset, e->size);
}

std::string content_type(std::string_view path, std::string_view bytes) {
  const std::string_view ext_type = by_extension(path);
  // SVG is settled by the extension before the bytes are looked at. For other paths a signature
  // outranks the extension: if a request for "x.js" ends up with a page starting with "<!doctype
  // html", it is served as text/html.
  if (ext_type == "image/svg+xml") return std::string(ext_type);
  std::string_view sniffed = sniff(bytes);
  return std::string(sniffed.empty() ? ext_type : sniffed);
}

// Works in two passes because one character can span several escapes: %C3%A9 must become the bytes
// c3 a9 before they can be checked as one sequence. A malformed escape such as "%zz" stays as
// written, and decoded output is not decoded again, so "%2541" gives "%41".
std::string percent_decode(std::string_view s) {
  std::string raw;
  raw.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int h = hex_value(s[i + 1]), l = hex_value(s[i + 2]);
      if (h >= 0 && l >= 0) {
        raw.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
    }
    raw.push_back(s[i]);
  }
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    std::size_t bad = 1;
    std::size_t n = utf8_seq(raw, i, bad);
    if (n) {
      out.append(raw, i, n);
      i += n;
    } else {
      out += "\xef\xbf\xbd";
      i += bad;
    }
  }
  return out;
}

std::string with_csp_meta(std::string_view html, std::string_view csp) {
  std::string attr;
  // The policy goes inside a double-quoted attribute, so characters that could end the attribute
  // or be read as markup are escaped.
  for (char c : csp) {
    switch (c) {
      case '&': attr += "&amp;"; break;
      case '"': attr += "&quot;"; break;
      case '<': attr += "&lt;"; break;
      case '>': attr += "&gt;"; break;
      default: attr += c;
    }
  }
  const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + attr + "\">";
  // After the opening <head ...> tag; without one, before the first tag that
  // is not the doctype or <html>, so nothing of the page comes before it.
  std::string lower(html);
  // Lowering ASCII letters keeps the length, so positions found in this copy are valid in html
  // too.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::size_t at = std::string::npos;
  std::size_t head = lower.find("<head");
  // The character after "<head" must end the tag name, or "<header>" would match.
  if (head != std::string::npos &&
      (head + 5 < lower.size() && (lower[head + 5] == '>' || lower[head + 5] == ' ' || lower[head + 5] == '\t' ||
                                   lower[head + 5] == '\n' || lower[head + 5] == '\r'))) {
    std::size_t close = lower.find('>', head);
    if (close != std::string::npos) at = close + 1;
  }
  // Steps over leading "<!...>" and "<html...>" tags and stops at the first other one. For
  // "<!doctype html><html><body>" at becomes 15, then 21, so the meta tag lands just before
  // <body>. Text without tags gets it at the front.
  if (at == std::string::npos) {
    at = 0;
    std::size_t p = 0;
    for (;;) {
      std::size_t lt = lower.find('<', p);
      if (lt == std::string::npos) break;
      if (lower.compare(lt, 2, "<!") == 0 || lower.compare(lt, 5, "<html") == 0) {
        std::size_t gt = lower.find('>', lt);
        if (gt == std::string::npos) break;
        at = p = gt + 1;
        continue;
      }
      break;
    }
  }
  std::string out(html.substr(0, at));
  out += meta;
  out += html.substr(at);
  return out;
}

Response serve(const Table& table, std::string_view url, std::string_view origin, std::string_view csp) {
  std::string_view u = url;
  // Cut before decoding, so an escaped %3F or %23 stays part of the path.
  std::size_t cut = u.find_first_of("?#");
  if (cut != std::string_view::npos) u = u.substr(0, cut);
  std::string_view p;
  // A URL that does not begin with origin leaves p empty and is treated like the root, which asks
  // for index.html.
  if (u.size() >= origin.size() && u.compare(0, origin.size(), origin) == 0) p = u.substr(origin.size());
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string path = percent_decode(p);
  if (path.empty()) path = "index.html";
  else if (path.front() == '/') path.erase(0, 1);
  const std::string key = "/" + path;

  Response r;
  // "/docs/?x=1" after the origin becomes "docs" and tries /docs, /docs.html, /docs/index.html and
  // /index.html. With the last one, a path that names no file still gets the main page; not found
  // is left for when that cannot be read either.
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (const std::string& k : candidates) {
    // A stream that fails to decode counts as a miss, and the next candidate is tried.
    if (auto bytes = find(table, k)) {
      r.found = true;
      r.key = k;
      // Must come before the body is set, because the move there empties bytes.
      r.content_type = content_type(path, *bytes);
      // Tests the key that hit, not the requested path, so "docs" served from /docs.html also gets
      // the policy.
      const bool html = k.size() >= 5 && k.compare(k.size() - 5, 5, ".html") == 0;
      r.body = html && !csp.empty() ? with_csp_meta(*bytes, csp) : std::move(*bytes);
      return r;
    }
  }
  r.content_type = "text/plain";
  r.body = "asset not found: " + path;
  return r;
}

namespace {
std::uint32_t le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
std::uint32_t le32(const unsigned char* p) {
  // The top byte is widened to unsigned first; shifted as an int, a value of 0x80 or more would
  // reach the sign bit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
}  // namespace

std::optional<Icon> decode_icon(std::string_view ico) {
  const auto* b = reinterpret_cast<const unsigned char*>(ico.data());
  const std::size_t n = ico.size();
  if (n < 6 || le16(b) != 0 || le16(b + 2) != 1) return std::nullopt;
  const std::size_t count = le16(b + 4);
  // The header takes 6 bytes and each directory entry 16, so this keeps all entry reads below in
  // range.
  if (n < 6 + 16 * count) return std::nullopt;
  // Prefer 32 x 32; else the largest 32-bit image.
  std::optional<Icon> best;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char* e = b + 6 + 16 * i;
    const std::uint32_t size = le32(e + 8), offset = le32(e + 12);
    // offset is compared first so that n - offset cannot wrap around. 40 bytes is the smallest
    // bitmap header accepted.
    if (offset > n || size > n - offset || size < 40) continue;
    const unsigned char* bmp = b + offset;
    if (le32(bmp) < 40) continue;  // a PNG image or an unknown header
    const auto w = static_cast<std::int32_t>(le32(bmp + 4));
    // The stored height covers the colour rows and the mask rows together, so a 32-pixel image
    // says 64. Read as signed, a negative height is rejected with zero.
    const auto h2 = static_cast<std::int32_t>(le32(bmp + 8));
    if (w <= 0 || w > 256 || h2 <= 0 || h2 % 2 != 0 || h2 / 2 > 256) continue;
    if (le16(bmp + 14) != 32 || le32(bmp + 16) != 0) continue;  // 32 bits, uncompressed
    const int h = h2 / 2;
    const std::size_t row = static_cast<std::size_t>(w) * 4;
    const std::size_t pixels = le32(bmp);
    // Pixels start right after the header, whose own length field gives pixels. Rows of 4-byte
    // pixels need no padding: 32 x 32 takes 32 rows of 128 bytes, 4096 in all. The mask after them
    // is not read, as alpha comes from the pixels.
    if (pixels > size || row * static_cast<std::size_t>(h) > size - pixels) continue;
    if (best && best->width * best->height >= w * h) continue;
    Icon icon;
    icon.width = w;
    icon.height = h;
    icon.rgba.resize(row * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) {
      // The file's last row is the top of the picture, so y = 0 reads row h - 1.
      const unsigned char* src = bmp + pixels + row * static_cast<std::size_t>(h - 1 - y);
      std::uint8_t* dst = icon.rgba.data() + row * static_cast<std::size_t>(y);
      for (int x = 0; x < w; ++x) {
        dst[4 * x] = src[4 * x + 2];
        dst[4 * x + 1] = src[4 * x + 1];
        dst[4 * x + 2] = src[4 * x];
        dst[4 * x + 3] = src[4 * x + 3];
      }
    }
    if (w == 32 && h == 32) return icon;
    best = std::move(icon);
  }
  return best;
}

}  // namespace vyr::assets
