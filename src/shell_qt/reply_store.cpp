#include "shell_qt/reply_store.hpp"

#include <cstdint>
#include <cstring>
#include <random>

namespace vyr::shell::qt {

namespace {

// 128 random bits as hex: only the page that made the call learns it.
std::string new_token() {
  static thread_local std::random_device source;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(32);
  for (int i = 0; i < 4; ++i) {
    std::uint32_t r = source();
    for (int b = 0; b < 8; ++b, r >>= 4) token += kHex[r & 15];
  }
  return token;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at p (at least four bytes), or -1.
long hex4(const char* p) {
  long v = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hex_digit(p[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

char* put_utf8(char* out, unsigned long cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// JSON text again for a string whose first `written` bytes are already its
// own text, and whose JSON text from `rest` on is still untouched: the
// plain part is escaped once more.
void back_to_json(std::string& text, std::size_t written, std::size_t rest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string json;
  json.reserve(text.size() + written / 8 + 16);
  json.push_back('"');
  for (std::size_t i = 0; i < written; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      json.push_back('\\');
      json.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      json.append("\\u00");
      json.push_back(kHex[c >> 4]);
      json.push_back(kHex[c & 15]);
    } else {
      json.push_back(static_cast<char>(c));
    }
  }
  json.append(text, rest, std::string::npos);
  text = std::move(json);
}

}  // namespace

bool ReplyStore::to_string_form(std::string& text) {
  const std::size_t n = text.size();
  if (n < 2 || text[0] != '"' || text[n - 1] != '"') return false;
  char* const base = text.data();
  const char* in = base + 1;
  const char* const end = base + n - 1;  // the closing quote
  // The text moves down over the opening quote as it is unescaped.
  char* out = base;
  auto fail = [&] {
    back_to_json(text, static_cast<std::size_t>(out - base), static_cast<std::size_t>(in - base));
    return false;
  };
  while (in < end) {
    // Plain runs move down as they are; the usual reply is mostly plain.
    const char* stop = in;
    while (stop < end && *stop != '\\' && *stop != '"') ++stop;
    if (out != in) std::memmove(out, in, static_cast<std::size_t>(stop - in));
    out += stop - in;
    in = stop;
    if (in == end) break;
    if (*in == '"' || end - in < 2) return fail();  // not one string value
    char c = in[1];
    if (c != 'u') {
      switch (c) {
        case '"':
        case '\\':
        case '/': break;
        case 'b': c = '\b'; break;
        case 'f': c = '\f'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        default: return fail();
      }
      *out++ = c;
      in += 2;
      continue;
    }
    if (end - in < 6) return fail();
    long cp = hex4(in + 2);
    if (cp < 0) return fail();
    std::size_t used = 6;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      const long low = end - in >= 12 && in[6] == '\\' && in[7] == 'u' ? hex4(in + 8) : -1;
      if (low < 0xDC00 || low > 0xDFFF) return fail();
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      used = 12;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return fail();
    }
    // Never longer than its escape: out stays behind in.
    out = put_utf8(out, static_cast<unsigned long>(cp));
    in += used;
  }
  text.resize(static_cast<std::size_t>(out - base));
  return true;
}

std::string ReplyStore::keep(const void* owner, int generation, std::string text, Form form) {
  std::string token = new_token();
  std::lock_guard lk(mu_);
  while (replies_.contains(token)) token = new_token();
  std::string path = std::string(kPrefix) + token;
  replies_.emplace(std::move(token), Entry{owner, generation, std::move(text), form});
  return path;
}

std::optional<std::string> ReplyStore::take(std::string_view token, Form* form) {
  std::lock_guard lk(mu_);
  auto it = replies_.find(token);
  if (it == replies_.end()) return std::nullopt;
  if (form) *form = it->second.form;
  std::string text = std::move(it->second.text);
  replies_.erase(it);
  return text;
}

void ReplyStore::forget(const void* owner, int generation_below) {
  std::lock_guard lk(mu_);
  std::erase_if(replies_,
                [&](const auto& kv) { return kv.second.owner == owner && kv.second.generation < generation_below; });
}

std::size_t ReplyStore::waiting() const {
  std::lock_guard lk(mu_);
  return replies_.size();
}

}  // namespace vyr::shell::qt
