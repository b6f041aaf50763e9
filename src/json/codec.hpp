// Field types and records: how each type is read from text, read from a parsed
// Value and written. Records declare their field table with VYR_JSON_RECORD.
#pragma once

#include <algorithm>
#include <bitset>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/datetime.hpp"
#include "json/detail/pp.hpp"
#include "json/detail/reader.hpp"
#include "json/detail/writer.hpp"
#include "json/result.hpp"
#include "json/value.hpp"

namespace vyr::json {

// An object read as its members in the text's order, each key a view into
// the text read (see the std::string_view field below); a repeated key is
// kept each time it comes. For a large document read in place, whose
// members a caller orders or looks up itself.
template <class T>
struct Members : std::vector<std::pair<std::string_view, T>> {};

}  // namespace vyr::json

namespace vyr::json::detail {

// Reading from an already parsed Value: no positions, members in key order.
struct ValueReader {
  // Counts down as containers are entered, starting from the limit the text reader uses, so a
  // parsed value gets the same starting allowance as text.
  int remaining_depth = TextReader::kMaxDepth;
  Error error;

  // Returns false in every case, so a codec can record the message and give up in one return
  // statement.
  bool fail(std::string message) {
    error.message = std::move(message);
    return false;
  }
  bool invalid_type(const Value& v, std::string_view expected) {
    return fail("invalid type: " + describe(v) + ", expected " + std::string(expected));
  }
  bool invalid_value(const std::string& found, std::string_view expected) {
    return fail("invalid value: " + found + ", expected " + std::string(expected));
  }
  // The count drops before it is tested, so kMaxDepth - 1 levels can be open and the next is
  // refused. If the limit were 3, two nested containers would enter (2, then 1 left) and the third
  // would reach 0 and fail.
  bool enter() {
    if (--remaining_depth == 0) return fail("recursion limit exceeded");
    return true;
  }
  // Pairs with a successful enter(). Codecs skip it when an element fails, because the failure
  // ends the whole read and the count is not needed again.
  void leave() noexcept { ++remaining_depth; }
};

// Copies a Value for a Value field, refusing one nested deeper than allowed.
bool copy_value(const Value& v, Value& out, ValueReader& vr);

// The primary template has no definition, so a field type without a specialisation fails to
// compile instead of being read in some default way. A specialisation offers expected() for
// messages, read() from text and write(); from() takes a parsed Value and is left out where the
// result would be a view.
template <class T>
struct Codec;  // specialised per field type below

// Tells settle_missing which fields may be left out of an object: only a std::optional field may,
// and other field types are required.
template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

// ---- scalars ------------------------------------------------------------

template <>
struct Codec<std::string> {
  static std::string expected() { return "a string"; }
  static bool read(TextReader& r, std::string& out) {
    if (r.peek_ws() == '"') return r.read_string(out);
    return r.invalid_type("a string");
  }
  static bool from(const Value& v, std::string& out, ValueReader& vr) {
    if (auto s = v.if_string()) {
      out.assign(*s);
      return true;
    }
    return vr.invalid_type(v, "a string");
  }
  template <class W>
  static void write(W& w, const std::string& s) {
    w.string(s);
  }
};

// A view into the text read, which must outlive it: a large document's
// strings without a copy each. A string holding an escape has no view and
// fails the read, so a caller reads such a text again into an owning form.
// Read from text only (a parsed Value owns its strings).
template <>
struct Codec<std::string_view> {
  static std::string expected() { return "a string"; }
  static bool read(TextReader& r, std::string_view& out) {
    if (r.peek_ws() == '"') return r.read_view(out);
    return r.invalid_type("a string");
  }
  template <class W>
  static void write(W& w, std::string_view s) {
    w.string(s);
  }
};

// The integer codec below excludes bool, so true and false are the only accepted forms here: 0 and
// 1 fail as an invalid type.
template <>
struct Codec<bool> {
  static std::string expected() { return "a boolean"; }
  static bool read(TextReader& r, bool& out) {
    int c = r.peek_ws();
    if (c == 't') {
      out = true;
      // peek_ws has already matched the first letter, so only the remaining letters are handed
      // over. The output is set before they are checked and means nothing when the read fails.
      return r.read_literal("rue");
    }
    if (c == 'f') {
      out = false;
      return r.read_literal("alse");
    }
    return r.invalid_type("a boolean");
  }
  static bool from(const Value& v, bool& out, ValueReader& vr) {
    if (v.is_bool()) {
      out = v.as_bool();
      return true;
    }
    return vr.invalid_type(v, "a boolean");
  }
  template <class W>
  static void write(W& w, bool b) {
    w.boolean(b);
  }
};

// Chosen by signedness and width rather than by type name, so long long and a 64-bit long both
// give "i64", and unsigned char gives "u8".
template <class I>
constexpr std::string_view int_name() {
  if constexpr (std::is_signed_v<I>) {
    if constexpr (sizeof(I) == 1) return "i8";
    else if constexpr (sizeof(I) == 2) return "i16";
    else if constexpr (sizeof(I) == 4) return "i32";
    else return "i64";
  } else {
    if constexpr (sizeof(I) == 1) return "u8";
    else if constexpr (sizeof(I) == 2) return "u16";
    else if constexpr (sizeof(I) == 4) return "u32";
    else return "u64";
  }
}

// 0: fits, 1: not an integer, 2: out of range.
template <class I>
int convert_int(const Number& n, I& out) {
  // A Float number is refused whatever its value; there is no rounding or truncation into an
  // integer field.
  if (n.kind == Number::Float) return 1;
  if (n.kind == Number::UInt) {
    // The maximum is never negative, so casting it to 64 unsigned bits is exact and the comparison
    // stays unsigned. For an 8-bit signed field, 200 is above 127 and gives 2, while 100 is
    // stored. The output is written only when the result is 0.
    if (n.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return 2;
    out = static_cast<I>(n.u);
    return 0;
  }
  // Only the lower bound is tested, which relies on NegInt numbers being negative. For an 8-bit
  // signed field, -129 is below -128 and gives 2. An unsigned field has no room for any of them,
  // so it reports out of range rather than a wrong type.
  if constexpr (std::is_signed_v<I>) {
    if (n.i < static_cast<std::int64_t>(std::numeric_limits<I>::min())) return 2;
    out = static_cast<I>(n.i);
    return 0;
  } else {
    return 2;
  }
}

// Called only after is_number() has been checked; the integer and floating codecs both test that
// first.
Number number_of(const Value& v);

// Plain char is left out, so a char member has no codec and does not compile. The signed and
// unsigned char types do match and are treated as 8-bit numbers, not as characters.
template <class I>
  requires(std::integral<I> && !std::same_as<I, bool> && !std::same_as<I, char>)
struct Codec<I> {
  static std::string expected() { return std::string(int_name<I>()); }
  static bool read(TextReader& r, I& out) {
    int c = r.peek_ws();
    // A JSON number can begin only with a minus sign or a digit, so text such as +5 or .5 goes to
    // the type failure below.
    if (c == '-' || (c >= '0' && c <= '9')) {
      Number n;
      if (!r.read_number(n)) return false;
      switch (convert_int(n, out)) {
        case 0: return true;
        // The number has been consumed by now, so the message is built from n instead of from the
        // text that comes next.
        case 1: return r.fail_here("invalid type: " + describe(n) + ", expected " + expected());
        default: return r.invalid_value(describe(n), int_name<I>());
      }
    }
    return r.invalid_type(int_name<I>());
  }
  static bool from(const Value& v, I& out, ValueReader& vr) {
    if (!v.is_number()) return vr.invalid_type(v, int_name<I>());
    Number n = number_of(v);
    switch (convert_int(n, out)) {
      case 0: return true;
      case 1: return vr.invalid_type(v, int_name<I>());
      default: return vr.invalid_value(describe(n), int_name<I>());
    }
  }
  template <class W>
  static void write(W& w, I v) {
    // One 64-bit call per signedness serves all widths, since widening an integer keeps its value.
    if constexpr (std::is_signed_v<I>) w.i64(v);
    else w.u64(v);
  }
};

template <class F>
  requires(std::same_as<F, double> || std::same_as<F, float>)
struct Codec<F> {
  static constexpr std::string_view name() { return sizeof(F) == 4 ? "f32" : "f64"; }
  static std::string expected() { return std::string(name()); }
  // Integers are accepted for floating fields, so the text 3 reads as 3.0. Large ones are rounded
  // to what F can hold: 9007199254740993 becomes 9007199254740992 in a double.
  static F of(const Number& n) {
    switch (n.kind) {
      case Number::UInt: return static_cast<F>(n.u);
      case Number::NegInt: return static_cast<F>(n.i);
      default: return static_cast<F>(n.d);
    }
  }
  static bool read(TextReader& r, F& out) {
    int c = r.peek_ws();
    if (c == '-' || (c >= '0' && c <= '9')) {
      Number n;
      if (!r.read_number(n)) return false;
      out = of(n);
      return true;
    }
    return r.invalid_type(name());
  }
  static bool from(const Value& v, F& out, ValueReader& vr) {
    if (!v.is_number()) return vr.invalid_type(v, name());
    out = of(number_of(v));
    return true;
  }
  template <class W>
  static void write(W& w, F v) {
    // A float keeps its own call because widening it first would expose digits it never had: 0.1f
    // as a double is about 0.10000000149.
    if constexpr (sizeof(F) == 4) w.f32(v);
    else w.f64(v);
  }
};

template <>
struct Codec<DateTime> {
  static constexpr std::string_view kExpected = "an RFC 3339 formatted date and time string";
  static std::string expected() { return std::string(kExpected); }
  static bool read(TextReader& r, DateTime& out) {
    if (r.peek_ws() != '"') return r.invalid_type(kExpected);
    std::string_view text;
    // The text is only a view, so it is parsed at once and nothing of it is kept in the DateTime.
    if (!r.read_key(text)) return false;
    auto parsed = parse_rfc3339(text);
    if (!parsed) return r.fail_here(parsed.error().message);
    out = *parsed;
    return true;
  }
  static bool from(const Value& v, DateTime& out, ValueReader& vr) {
    auto s = v.if_string();
    if (!s) return vr.invalid_type(v, kExpected);
    auto parsed = parse_rfc3339(*s);
    if (!parsed) return vr.fail(parsed.error().message);
    out = *parsed;
    return true;
  }
  template <class W>
  static void write(W& w, const DateTime& t) {
    w.datetime(t);
  }
};

template <>
struct Codec<Value> {
  static std::string expected() { return "any valid JSON value"; }
  static bool read(TextReader& r, Value& out) { return r.parse_value(out); }
  static bool from(const Value& v, Value& out, ValueReader& vr) { return copy_value(v, out, vr); }
  template <class W>
  static void write(W& w, const Value& v) {
    w.value(v);
  }
};

// ---- wrappers and containers ------------------------------------------

template <class T>
struct Codec<std::optional<T>> {
  // Forwards the inner type's wording, so a failure message does not mention that null would also
  // have been accepted.
  static std::string expected() { return Codec<T>::expected(); }
  static bool read(TextReader& r, std::optional<T>& out) {
    // No other JSON value starts with n, so one character is enough to choose between null and the
    // inner type.
    if (r.peek_ws() == 'n') {
      out.reset();
      return r.read_literal("ull");
    }
    // Replaces any value already held, so the inner read starts from a fresh T. If that read
    // fails, the optional stays engaged with whatever was read so far.
    out.emplace();
    return Codec<T>::read(r, *out);
  }
  static bool from(const Value& v, std::optional<T>& out, ValueReader& vr) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    out.emplace();
    return Codec<T>::from(v, *out, vr);
  }
  template <class W>
  static void write(W& w, const std::optional<T>& v) {
    // An empty optional is written as null, which read() turns back into an empty optional.
    if (v) Codec<T>::write(w, *v);
    else w.null();
  }
};

template <class T, class A>
struct Codec<std::vector<T, A>> {
  static std::string expected() { return "a sequence"; }
  static bool read(TextReader& r, std::vector<T, A>& out) {
    if (r.peek_ws() != '[') return r.invalid_type("a sequence");
    if (!r.enter()) return false;
    out.clear();
    bool first = true, more = false;
    for (;;) {
      // Two answers come back: the return value says whether the text is still valid, and more
      // says whether another element follows. They must be tested in this order, because more is
      // meaningful only after success.
      if (!r.has_next_element(first, more)) return false;
      if (!more) break;
      // emplace_back() on a vector of bool returns a proxy, which cannot bind to the bool
      // reference that the codec takes, so the value passes through a local. Other element types
      // are read in place, and a failed read leaves a partial element at the back.
      if constexpr (std::is_same_v<T, bool>) {
        bool b = false;
        if (!Codec<bool>::read(r, b)) return false;
        out.push_back(b);
      } else {
        if (!Codec<T>::read(r, out.emplace_back())) return false;
      }
    }
    r.close();
    r.leave();
    return true;
  }
  static bool from(const Value& v, std::vector<T, A>& out, ValueReader& vr) {
    auto* a = v.if_array();
    if (!a) return vr.invalid_type(v, "a sequence");
    if (!vr.enter()) return false;
    out.clear();
    out.reserve(a->size());
    for (const Value& e : *a) {
      if constexpr (std::is_same_v<T, bool>) {
        bool b = false;
        if (!Codec<bool>::from(e, b, vr)) return false;
        out.push_back(b);
      } else {
        if (!Codec<T>::from(e, out.emplace_back(), vr)) return false;
      }
    }
    vr.leave();
    return true;
  }
  template <class W>
  static void write(W& w, const std::vector<T, A>& v) {
    w.begin_array();
    for (std::size_t i = 0; i < v.size(); ++i) {
      w.item(i);
      Codec<T>::write(w, v[i]);
    }
    w.end_array(v.size());
  }
};

// Matches maps such as std::map and std::unordered_map whose key is exactly std::string, since
// JSON member names are strings. VerifiedMap qualifies too, as its comparator plays no part in the
// test. A map with integer keys has no codec.
template <class M>
concept StringKeyedMap = requires(M m) {
  typename M::key_type;
  typename M::mapped_type;
  m.try_emplace(std::string());
}
&&std::same_as<typename M::key_type, std::string>;

template <StringKeyedMap M>
struct Codec<M> {
  using T = typename M::mapped_type;
  static constexpr std::size_t kSizingSample = TextReader::kSizingSample;
  static std::string expected() { return "a map"; }
  static bool read(TextReader& r, M& out) {
    if (r.peek_ws() != '{') return r.invalid_type("a map");
    if (!r.enter()) return false;
    out.clear();
    bool first = true, more = false;
    std::string key;
    // Taken before the first member, so that expected_members() can relate the text used since
    // then to the number of members read.
    const std::size_t start = r.consumed();
    for (;;) {
      if (!r.has_next_key(first, more)) return false;
      if (!more) break;
      // A hash table is sized once from the first members' length and the
      // text left, instead of growing (and rehashing every member) step by
      // step; it still grows if the guess was short.
      if constexpr (requires { out.reserve(std::size_t{}); }) {
        // The size counts distinct keys, so a repeated key just after the sample can bring this
        // line round again; reserving twice is harmless. Ordered maps have no reserve() and skip
        // the block at compile time.
        if (out.size() == kSizingSample) out.reserve(out.size() + r.expected_members(start));
      }
      if (!r.read_string(key) || !r.parse_colon()) return false;
      // A repeated key keeps its last value.
      auto [it, inserted] = out.try_emplace(std::move(key));
      // The old value is cleared before the new one is read into the same slot, so nothing of it
      // can show through. Reading {"a":1,"a":2} into a map of integers leaves one member, a, with
      // 2.
      if (!inserted) it->second = T{};
      if (!Codec<T>::read(r, it->second)) return false;
      // The key was moved into the map if it was new, which leaves its content unspecified. A
      // fresh string gives the next pass a known start.
      key = std::string();
    }
    r.close();
    r.leave();
    return true;
  }
  static bool from(const Value& v, M& out, ValueReader& vr) {
    auto* o = v.if_object();
    if (!o) return vr.invalid_type(v, "a map");
    if (!vr.enter()) return false;
    out.clear();
    if constexpr (requires { out.reserve(o->size()); }) out.reserve(o->size());
    for (const auto& [k, e] : *o) {
      auto [it, inserted] = out.try_emplace(k);
      if (!Codec<T>::from(e, it->second, vr)) return false;
    }
    vr.leave();
    return true;
  }
  template <class W>
  static void write(W& w, const M& m) {
    w.begin_object();
    std::size_t i = 0;
    for (const auto& [k, e] : m) {
      // Members go out in the map's own iteration order. For a std::map with its usual ordering
      // that is ascending by key, which VerifiedCursor::find depends on when it walks a stored
      // record; an unordered map gives no fixed order.
      w.key(i++, k);
      Codec<T>::write(w, e);
    }
    w.end_object(m.size());
  }
};

template <class T>
struct Codec<Members<T>> {
  static std::string expected() { return "a map"; }
  static bool read(TextReader& r, Members<T>& out) {
    if (r.peek_ws() != '{') return r.invalid_type("a map");
    if (!r.enter()) return false;
    out.clear();
    bool first = true, more = false;
    const std::size_t start = r.consumed();
    for (;;) {
      if (!r.has_next_key(first, more)) return false;
      // The vector grows by one on each pass, so this test is true at most once per object, unlike
      // in the map codec.
      if (!more) break;
      // Sized once from the first members' length, as a map is.
      if (out.size() == TextReader::kSizingSample) out.reserve(out.size() + r.expected_members(start));
      // The reference is valid only for this pass, since a later emplace_back() may move the
      // elements. A key holding an escape has no view and fails the whole read.
      auto& m = out.emplace_back();
      if (!r.read_view(m.first) || !r.parse_colon() || !Codec<T>::read(r, m.second)) return false;
    }
    r.close();
    r.leave();
    return true;
  }
  template <class W>
  static void write(W& w, const Members<T>& m) {
    w.begin_object();
    for (std::size_t i = 0; i < m.size(); ++i) {
      w.key(i, m[i].first);
      Codec<T>::write(w, m[i].second);
    }
    w.end_object(m.size());
  }
};

// ---- records ------------------------------------------------------------

template <class C, class M>
struct FieldDesc {
  using type = M;
  // The macros pass a string literal here, so the view stays valid for the life of the program.
  std::string_view key;
  M C::*member;
};

template <class C, class... Fs>
struct RecordDesc {
  std::string_view name;
  std::tuple<Fs...> fields;
  static constexpr std::size_t size = sizeof...(Fs);
};

// C is deduced from the member pointer, so a member inherited from a base gives a descriptor for
// the base class. That still works, because the pointer can be applied to the derived object.
template <class C, class M>
constexpr FieldDesc<C, M> field(std::string_view key, M C::*member) {
  return {key, member};
}

// C appears only in the return type and cannot be deduced, so the caller names it explicitly.
template <class C, class... Fs>
constexpr RecordDesc<C, Fs...> make_record(std::string_view name, Fs... fields) {
  return {name, {fields...}};
}

// The unqualified call finds the descriptor function by argument-dependent lookup, which is why it
// must be declared in the record's own namespace. A derived type without its own declaration also
// matches through its base's function, and the members it adds are then neither read nor written.
template <class T>
concept IsRecord = requires {
  vyr_json_record_desc(static_cast<const T*>(nullptr));
};

template <class T>
inline constexpr auto record_desc_v = vyr_json_record_desc(static_cast<const T*>(nullptr));

// Reads a record from an object or from an array of its fields in declared order, and writes it
// only as an object. Field numbers found at run time are turned into compile-time indices by fold
// expressions that stop at the matching field.
template <IsRecord T>
struct Codec<T> {
  using Desc = std::remove_cvref_t<decltype(record_desc_v<T>)>;
  static constexpr std::size_t N = Desc::size;
  using Seq = std::make_index_sequence<N>;
  template <std::size_t I>
  using FieldType = typename std::tuple_element_t<I, decltype(Desc::fields)>::type;

  static std::string expected() { return "struct " + std::string(record_desc_v<T>.name); }
  static std::string array_expected() {
    return "struct " + std::string(record_desc_v<T>.name) + " with " + std::to_string(N) + " elements";
  }

  // Index of the field with this key, or N. Tries the hint first, since
  // members mostly arrive in declared order.
  static std::size_t find_field(std::string_view key, std::size_t hint) { return find_field_impl(key, hint, Seq{}); }
  template <std::size_t... Is>
  static std::size_t find_field_impl(std::string_view key, std::size_t hint, std::index_sequence<Is...>) {
    if constexpr (N > 0) {
      std::size_t found = N;
      // With the fields mtime_ns, sha256 and size, a match on the first sets the hint to 1, so
      // sha256 is found with one comparison. If size comes instead, the full scan below finds
      // index 2. A hint equal to N, after the last field, goes straight to the scan.
      if (hint < N) {
        bool hit = ((hint == Is && key == std::get<Is>(record_desc_v<T>.fields).key) || ...);
        if (hit) return hint;
      }
      (void)((key == std::get<Is>(record_desc_v<T>.fields).key ? (found = Is, true) : false) || ...);
      return found;
    } else {
      return N;
    }
  }

  template <std::size_t I>
  static bool read_one(TextReader& r, T& out) {
    return Codec<FieldType<I>>::read(r, out.*(std::get<I>(record_desc_v<T>.fields).member));
  }
  template <std::size_t... Is>
  static bool read_field(TextReader& r, T& out, std::size_t idx, std::index_sequence<Is...>) {
    // Stays false if no index matches, so callers must pass an index below N; both check this
    // first.
    bool ok = false;
    (void)((idx == Is ? (ok = read_one<Is>(r, out), true) : false) || ...);
    return ok;
  }
  template <std::size_t I>
  static bool from_one(const Value& v, T& out, ValueReader& vr) {
    return Codec<FieldType<I>>::from(v, out.*(std::get<I>(record_desc_v<T>.fields).member), vr);
  }
  template <std::size_t... Is>
  static bool from_field(const Value& v, T& out, std::size_t idx, ValueReader& vr, std::index_sequence<Is...>) {
    bool ok = false;
    (void)((idx == Is ? (ok = from_one<Is>(v, out, vr), true) : false) || ...);
    return ok;
  }

  // The first required field not seen, in declared order, or N. Optional
  // fields not seen become absent (never a default).
  template <std::size_t... Is>
  static std::size_t settle_missing(T& out, const std::bitset<N>& seen, std::index_sequence<Is...>) {
    std::size_t missing = N;
    // The index travels as a type because FieldType needs it at compile time. The lambda runs for
    // each field even after a missing one is found, so later optional fields are still reset.
    auto check = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
      if (seen[I]) return;
      if constexpr (is_optional_v<FieldType<I>>) {
        (out.*(std::get<I>(record_desc_v<T>.fields).member)).reset();
      } else {
        // Only the first gap is kept, which makes the message name the earliest missing field in
        // declared order.
        if (missing == N) missing = I;
      }
    };
    (check(std::integral_constant<std::size_t, Is>{}), ...);
    return missing;
  }
  template <std::size_t... Is>
  static std::string_view key_at(std::size_t idx, std::index_sequence<Is...>) {
    std::string_view k;
    (void)((idx == Is ? (k = std::get<Is>(record_desc_v<T>.fields).key, true) : false) || ...);
    return k;
  }

  static bool read(TextReader& r, T& out) {
    int c = r.peek_ws();
    if (c == '{') return read_object(r, out);
    if (c == '[') return read_array(r, out);
    return r.invalid_type(expected());
  }

  static bool read_object(TextReader& r, T& out) {
    if (!r.enter()) return false;
    std::bitset<N> seen;
    bool first = true, more = false;
    std::size_t hint = 0;
    for (;;) {
      if (!r.has_next_key(first, more)) return false;
      if (!more) break;
      std::string_view key;
      if (!r.read_key(key)) return false;
      std::size_t idx = find_field(key, hint);
      if (idx < N) {
        // A record refuses a repeated field, where a map keeps the last value.
        // VerifiedCursor::step counts on such a failure to fall back to a parsed value.
        if (seen[idx]) {
          r.peek_ws();
          return r.fail_here("duplicate field `" + std::string(key) + "`");
        }
        seen[idx] = true;
        hint = idx + 1;
        if (!r.parse_colon() || !read_field(r, out, idx, Seq{})) return false;
      } else {
        // Unknown keys are passed over, value included, and the hint is left alone so that the
        // next declared field is still tried first.
        if (!r.parse_colon() || !r.skip_value()) return false;
      }
    }
    r.close();
    r.leave();
    // Runs after the object is closed, since only then is it known which fields never came.
    std::size_t missing = settle_missing(out, seen, Seq{});
    if (missing < N) return r.fail_here("missing field `" + std::string(key_at(missing, Seq{})) + "`");
    return true;
  }

  template <std::size_t... Is>
  static bool read_elements(TextReader& r, T& out, std::index_sequence<Is...>) {
    bool first = true, more = false;
    auto step = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
      if (!r.has_next_element(first, more)) return false;
      if (!more) {
        r.close();
        r.leave();
        return r.fail_here("invalid length " + std::to_string(I) + ", expected " + array_expected());
      }
      return read_one<I>(r, out);
    };
    return (step(std::integral_constant<std::size_t, Is>{}) && ...);
  }

  static bool read_array(TextReader& r, T& out) {
    if (!r.enter()) return false;
    if (!read_elements(r, out, Seq{})) return false;
    // read_elements stops after N elements without asking whether more follow, so the end of the
    // array still has to be checked here; the other readers call close() only after being told
    // there are no more.
    if (!r.end_seq()) return false;
    r.leave();
    return true;
  }

  template <std::size_t... Is>
  static bool from_elements(const Value::Array& a, T& out, ValueReader& vr, std::index_sequence<Is...>) {
    auto step = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
      // The array's size is known here, so the message gives its real length. Elements before the
      // gap have already been stored in the record by then.
      if (I >= a.size())
        return vr.fail("invalid length " + std::to_string(a.size()) + ", expected " + array_expected());
      return from_one<I>(a[I], out, vr);
    };
    return (step(std::integral_constant<std::size_t, Is>{}) && ...);
  }

  static bool from(const Value& v, T& out, ValueReader& vr) {
    if (auto* o = v.if_object()) {
      if (!vr.enter()) return false;
      std::bitset<N> seen;
      std::size_t hint = 0;
      // Members arrive in key order, so the hint keeps matching when a record declares its fields
      // in ascending key order, as VerifiedEntry does.
      for (const auto& [k, e] : *o) {
        std::size_t idx = find_field(k, hint);
        if (idx >= N) continue;
        seen[idx] = true;
        hint = idx + 1;
        if (!from_field(e, out, idx, vr, Seq{})) return false;
      }
      vr.leave();
      std::size_t missing = settle_missing(out, seen, Seq{});
      if (missing < N) return vr.fail("missing field `" + std::string(key_at(missing, Seq{})) + "`");
      return true;
    }
    if (auto* a = v.if_array()) {
      if (!vr.enter()) return false;
      if (!from_elements(*a, out, vr, Seq{})) return false;
      // Tested after the first N elements are converted, so a bad element among them is reported
      // before the excess length.
      if (a->size() > N)
        return vr.fail("invalid length " + std::to_string(a->size()) + ", expected fewer elements in array");
      vr.leave();
      return true;
    }
    return vr.invalid_type(v, expected());
  }

  template <class W, std::size_t... Is>
  static void write_fields(W& w, const T& v, std::index_sequence<Is...>) {
    ((w.key(Is, std::get<Is>(record_desc_v<T>.fields).key),
      Codec<FieldType<Is>>::write(w, v.*(std::get<Is>(record_desc_v<T>.fields).member))),
     ...);
  }
  template <class W>
  static void write(W& w, const T& v) {
    w.begin_object();
    write_fields(w, v, Seq{});
    // The count is always N, since an empty optional field still has its key written, with null as
    // the value.
    w.end_object(N);
  }
};

// Checks only that a read() can be called, not that its body compiles. A vector of a type without
// a codec therefore passes, and the error appears once the read is instantiated.
template <class T>
concept Readable = requires(TextReader& r, T& t) {
  Codec<T>::read(r, t);
};

// One field of a record: `member` or `(member, "json_key")`.
#define VYR_JSON_FIELD_0_(Type, m) ::vyr::json::detail::field(#m, &Type::m)
#define VYR_JSON_FIELD_1_(Type, p) VYR_JSON_FIELD_KEYED_I_(Type, VYR_JSON_PP_EXPAND p)
// The extra step is needed because the pair's parentheses are removed during argument expansion.
// Only when the list is passed on again do the member and its key count as two separate arguments.
#define VYR_JSON_FIELD_KEYED_I_(Type, ...) VYR_JSON_FIELD_KEYED_(Type, __VA_ARGS__)
#define VYR_JSON_FIELD_KEYED_(Type, m, key) ::vyr::json::detail::field(key, &Type::m)
// Picks the plain or keyed form by whether x is in parentheses. For Message, id becomes
// field("id", &Message::id), and (type_, "type") becomes field("type", &Message::type_).
#define VYR_JSON_FIELD_(Type, x) VYR_JSON_PP_CAT(VYR_JSON_FIELD_, VYR_JSON_PP_CAT(VYR_JSON_PP_IS_PAREN(x), _))(Type, x)

}  // namespace vyr::json::detail

// Declares the JSON form of a record, beside the record and in its namespace:
//
//   struct UserCredentials { std::string username; std::string password; };
//   VYR_JSON_RECORD(UserCredentials, username, password)
//
// Fields are listed in declared order, which is the written order and the
// order of the array form. A field whose JSON key differs from its member
// name is given as (member, "key"):
//
//   VYR_JSON_RECORD(Message, id, (type_, "type"), content)
//
// The record is named "struct <Type>" in reading failures;
// VYR_JSON_RECORD_AS(Type, "Name", ...) names it otherwise.
#define VYR_JSON_RECORD(Type, ...) VYR_JSON_RECORD_AS(Type, #Type, __VA_ARGS__)
// Defines an overload told apart by its pointer type, so many records can share a namespace. The
// pointer is never read, and callers pass null. The members named must be accessible at namespace
// scope.
#define VYR_JSON_RECORD_AS(Type, Name, ...)                                                                        \
  [[maybe_unused]] constexpr auto vyr_json_record_desc(const Type*) {                                              \
    return ::vyr::json::detail::make_record<Type>(Name, VYR_JSON_PP_FOR_EACH(VYR_JSON_FIELD_, Type, __VA_ARGS__)); \
  }
