#include "json/value.hpp"

#include "json/codec.hpp"
#include "json/json.hpp"

namespace vyr::json {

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
