#include "json/value.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <iterator>
#include <stdexcept>

#include "json/codec.hpp"
#include "json/json.hpp"

namespace vyr::json {

// ---- string bytes -------------------------------------------------------------

namespace detail {

TextBlock* TextBlock::make(std::size_t capacity, std::int64_t refs) {
  void* raw = ::operator new(sizeof(TextBlock) + capacity);
  return new (raw) TextBlock{refs};
}

void TextBlock::free_block(TextBlock* b) noexcept {
  b->~TextBlock();
  ::operator delete(b);
}

Text::Text(std::string_view s) : size_(s.size()), inline_(s.size() <= kInline) {
  if (inline_) {
    if (!s.empty()) std::memcpy(u_.inl, s.data(), s.size());
    return;
  }
  TextBlock* b = TextBlock::make(s.size(), 1);
  std::memcpy(b->bytes(), s.data(), s.size());
  u_.ext = {b->bytes(), b};
}

}  // namespace detail

// ---- Object -----------------------------------------------------------------

namespace {
// Byte order, as char_traits<char> compares.
bool key_less(std::string_view a, std::string_view b) noexcept { return a < b; }
}  // namespace

Object::Object(std::initializer_list<std::pair<const std::string, Value>> members) {
  m_.reserve(members.size());
  for (const auto& [k, v] : members) emplace(k, v);
}

Object::iterator Object::lower_bound(std::string_view key) {
  return std::lower_bound(m_.begin(), m_.end(), key,
                          [](const value_type& e, std::string_view k) { return key_less(e.first, k); });
}

Object::iterator Object::find(std::string_view key) {
  auto it = lower_bound(key);
  return it != m_.end() && it->first == key ? it : m_.end();
}

Object::const_iterator Object::find(std::string_view key) const { return const_cast<Object*>(this)->find(key); }

Value& Object::at(std::string_view key) {
  auto it = find(key);
  if (it == m_.end()) throw std::out_of_range("json object has no member " + std::string(key));
  return it->second;
}

const Value& Object::at(std::string_view key) const { return const_cast<Object*>(this)->at(key); }

Value& Object::operator[](std::string_view key) {
  auto it = lower_bound(key);
  if (it != m_.end() && it->first == key) return it->second;
  return m_.emplace(it, std::string(key), Value())->second;
}

std::pair<Object::iterator, bool> Object::emplace(std::string key, Value value) {
  // Members built in order go to the end without a search.
  if (m_.empty() || key_less(m_.back().first, key)) {
    m_.emplace_back(std::move(key), std::move(value));
    return {m_.end() - 1, true};
  }
  auto it = lower_bound(key);
  if (it != m_.end() && it->first == key) return {it, false};
  return {m_.emplace(it, std::move(key), std::move(value)), true};
}

std::pair<Object::iterator, bool> Object::try_emplace(std::string key) { return emplace(std::move(key), Value()); }

std::pair<Object::iterator, bool> Object::try_emplace(std::string key, Value value) {
  return emplace(std::move(key), std::move(value));
}

std::pair<Object::iterator, bool> Object::insert(value_type member) {
  return emplace(std::move(member.first), std::move(member.second));
}

std::pair<Object::iterator, bool> Object::insert_or_assign(std::string key, Value value) {
  auto [it, inserted] = emplace(std::move(key), Value());
  it->second = std::move(value);
  return {it, inserted};
}

Object::size_type Object::erase(std::string_view key) {
  auto it = find(key);
  if (it == m_.end()) return 0;
  m_.erase(it);
  return 1;
}

namespace {

// The sort key of one member: sixteen bytes of its key, read big-endian from
// the point where the keys of the object start to differ, so most
// comparisons are two integer compares and never touch the key's bytes.
// Up to this many members an object is sorted in place.
constexpr std::size_t kSmallObject = 16;

struct SortEntry {
  std::uint64_t head[2];
  std::uint32_t index;
};

std::uint64_t bytes_at(std::string_view key, std::size_t offset) {
  std::uint64_t h = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    h <<= 8;
    if (offset + i < key.size()) h |= static_cast<unsigned char>(key[offset + i]);
  }
  return h;
}

// A key's first bytes, zero padded, as bytes_at reads past the end.
constexpr std::size_t kPrefix = 32;
struct Prefix {
  unsigned char b[kPrefix] = {};
};

std::uint64_t big_endian_at(const unsigned char* p) {
  std::uint64_t h;
  std::memcpy(&h, p, 8);
  if constexpr (std::endian::native == std::endian::little) h = __builtin_bswap64(h);
  return h;
}

constexpr std::size_t kGatherAhead = 8;

}  // namespace

void Object::append_unordered(std::string key, Value value) {
  // Room for four members at once: a parsed object of a few members then
  // costs one allocation, not one per doubling.
  if (m_.size() == m_.capacity()) m_.reserve(m_.empty() ? 4 : 2 * m_.size());
  m_.emplace_back(std::move(key), std::move(value));
}

void Object::settle() {
  const std::size_t n = m_.size();
  // Text written by this program, and most small objects, arrive in order.
  bool ordered = true;
  for (std::size_t i = 1; i < n; ++i) {
    if (!key_less(m_[i - 1].first, m_[i].first)) {
      ordered = false;
      break;
    }
  }
  if (ordered) return;
  if (n <= kSmallObject) {
    // A few members (most parsed objects) are put in order where they are,
    // stably, so that of equal keys the last stays last and wins: no
    // allocation beyond the members' own array.
    for (std::size_t i = 1; i < n; ++i)
      for (std::size_t j = i; j > 0 && key_less(m_[j].first, m_[j - 1].first); --j) std::swap(m_[j], m_[j - 1]);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (i + 1 < n && m_[i].first == m_[i + 1].first) continue;  // a later one wins
      if (kept != i) m_[kept] = std::move(m_[i]);
      ++kept;
    }
    m_.erase(m_.begin() + static_cast<std::ptrdiff_t>(kept), m_.end());
    return;
  }
  // Sort indices, not members: the shared prefix of all keys is skipped and
  // the next sixteen bytes compared as two numbers; only equal heads compare
  // the rest of the keys. Equal keys stay in text order, so the last wins.
  // The keys' bytes lie scattered on the heap: the first kPrefix bytes of
  // each are copied once into one array, and the prefix and heads come from
  // there whenever they fall inside it.
  std::vector<Prefix> pre(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& k = m_[i].first;
    std::memcpy(pre[i].b, k.data(), std::min(k.size(), kPrefix));
  }
  const std::size_t first_size = std::min(m_[0].first.size(), kPrefix);
  std::size_t common = first_size;
  for (std::size_t i = 1; i < n && common > 0; ++i) {
    std::size_t j = 0, lim = std::min(common, std::min(m_[i].first.size(), kPrefix));
    while (j < lim && pre[i].b[j] == pre[0].b[j]) ++j;
    common = j;
  }
  if (common == kPrefix) {
    // Every key starts with the same kPrefix bytes: measure on the keys.
    common = m_[0].first.size();
    for (std::size_t i = 1; i < n && common > 0; ++i) {
      const std::string& k = m_[i].first;
      std::size_t j = 0, lim = std::min(common, k.size());
      while (j < lim && k[j] == m_[0].first[j]) ++j;
      common = j;
    }
  }
  std::vector<SortEntry> order(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (common + 16 <= kPrefix) {
      order[i] = {{big_endian_at(pre[i].b + common), big_endian_at(pre[i].b + common + 8)},
                  static_cast<std::uint32_t>(i)};
    } else {
      const std::string& k = m_[i].first;
      order[i] = {{bytes_at(k, common), bytes_at(k, common + 8)}, static_cast<std::uint32_t>(i)};
    }
  }
  pre = {};
  auto key_of = [&](const SortEntry& e) {
    std::string_view k = m_[e.index].first;
    return k.substr(std::min(common, k.size()));
  };
  std::sort(order.begin(), order.end(), [&](const SortEntry& a, const SortEntry& b) {
    if (a.head[0] != b.head[0]) return a.head[0] < b.head[0];
    if (a.head[1] != b.head[1]) return a.head[1] < b.head[1];
    std::string_view ka = key_of(a), kb = key_of(b);
    if (ka != kb) return key_less(ka, kb);
    return a.index < b.index;
  });
  storage sorted;
  sorted.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The members are gathered in a random order: ask for the next ones early.
    if (i + kGatherAhead < n) __builtin_prefetch(&m_[order[i + kGatherAhead].index]);
    if (i + 1 < n) {
      const SortEntry &a = order[i], &b = order[i + 1];
      if (a.head[0] == b.head[0] && a.head[1] == b.head[1] && key_of(a) == key_of(b)) continue;  // a later one wins
    }
    sorted.push_back(std::move(m_[order[i].index]));
  }
  m_.swap(sorted);
}

Value Value::object(std::initializer_list<std::pair<const std::string, Value>> members) {
  return Value(Object(members));
}

std::string Error::display() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

double Value::as_f64() const {
  switch (kind()) {
    case Kind::UInt: return static_cast<double>(as_uint());
    case Kind::NegInt: return static_cast<double>(as_negint());
    case Kind::Float: return as_float();
    default: return std::get<4>(v_);  // throws bad_variant_access
  }
}

const Value* Value::find(std::string_view key) const {
  auto* o = std::get_if<7>(&v_);
  if (!o) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

Value* Value::find(std::string_view key) {
  auto* o = std::get_if<7>(&v_);
  if (!o) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

Value& Value::operator[](std::string_view key) {
  if (is_null()) v_.emplace<7>();
  auto& o = std::get<7>(v_);
  auto it = o.find(key);
  if (it == o.end()) it = o.emplace(std::string(key), Value()).first;
  return it->second;
}

const Value& Value::operator[](std::string_view key) const {
  static const Value null_value;
  const Value* v = find(key);
  return v ? *v : null_value;
}

void Value::push_back(Value v) {
  if (is_null()) v_.emplace<6>();
  std::get<6>(v_).push_back(std::move(v));
}

std::size_t Value::size() const noexcept {
  if (auto* a = std::get_if<6>(&v_)) return a->size();
  if (auto* o = std::get_if<7>(&v_)) return o->size();
  return 0;
}

Result<Value> parse(std::string_view text) {
  detail::TextReader r(text);
  Value out;
  if (!r.parse_value(out) || !r.finish()) return r.take_error();
  return out;
}

namespace detail {

Number number_of(const Value& v) {
  Number n;
  switch (v.kind()) {
    case Value::Kind::UInt:
      n.kind = Number::UInt;
      n.u = v.as_uint();
      break;
    case Value::Kind::NegInt:
      n.kind = Number::NegInt;
      n.i = v.as_negint();
      break;
    default:
      n.kind = Number::Float;
      n.d = v.as_float();
      break;
  }
  return n;
}

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::UInt:
    case Value::Kind::NegInt:
    case Value::Kind::Float: return describe(number_of(v));
    case Value::Kind::String: return describe_string(v.as_string());
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
  }
  return "null";
}

namespace {
// Depth of nesting below v, stopping as soon as it exceeds limit, so a hostile
// tree built in code costs at most `limit` frames.
bool depth_within(const Value& v, int limit) {
  if (auto* a = v.if_array()) {
    if (limit <= 0) return false;
    for (const auto& e : *a)
      if (!depth_within(e, limit - 1)) return false;
  } else if (auto* o = v.if_object()) {
    if (limit <= 0) return false;
    for (const auto& [k, e] : *o)
      if (!depth_within(e, limit - 1)) return false;
  }
  return true;
}
}  // namespace

bool copy_value(const Value& v, Value& out, ValueReader& vr) {
  if ((v.is_array() || v.is_object()) && !depth_within(v, vr.remaining_depth - 1))
    return vr.fail("recursion limit exceeded");
  out = v;
  return true;
}

}  // namespace detail
}  // namespace vyr::json
