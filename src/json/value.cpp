#include "json/value.hpp"

#include <algorithm>
#include <stdexcept>

#include "json/codec.hpp"
#include "json/json.hpp"

namespace vyr::json {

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

Object::const_iterator Object::find(std::string_view key) const {
  return const_cast<Object*>(this)->find(key);
}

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

std::pair<Object::iterator, bool> Object::try_emplace(std::string key) {
  return emplace(std::move(key), Value());
}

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

void Object::append_unordered(std::string key, Value value) {
  m_.emplace_back(std::move(key), std::move(value));
}

void Object::settle() {
  auto less = [](const value_type& a, const value_type& b) { return key_less(a.first, b.first); };
  // Text written by this program, and most small objects, arrive in order.
  bool ordered = true;
  for (std::size_t i = 1; i < m_.size(); ++i) {
    if (!key_less(m_[i - 1].first, m_[i].first)) {
      ordered = false;
      break;
    }
  }
  if (ordered) return;
  // Stable, so of equal keys the one written last is still last.
  std::stable_sort(m_.begin(), m_.end(), less);
  auto out = m_.begin();
  for (auto it = m_.begin(); it != m_.end(); ++it) {
    auto next = it + 1;
    if (next != m_.end() && next->first == it->first) continue;  // a later one wins
    if (out != it) *out = std::move(*it);
    ++out;
  }
  m_.erase(out, m_.end());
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
    case Value::Kind::UInt: n.kind = Number::UInt; n.u = v.as_uint(); break;
    case Value::Kind::NegInt: n.kind = Number::NegInt; n.i = v.as_negint(); break;
    default: n.kind = Number::Float; n.d = v.as_float(); break;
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
