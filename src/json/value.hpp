// The parsed JSON value: null, boolean, unsigned integer, negative integer,
// 64-bit float, string, array, or object. Objects keep each key once and
// iterate their members in ascending byte order of the keys.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vyr::json {

class Value;

namespace detail {

// A reference-counted run of string bytes. A parse packs all its longer
// strings into a few of these (one allocation for many strings, one free
// when the last of them goes); a long string built in code has one of its own.
struct TextBlock {
  std::atomic<std::int64_t> refs;
  char* bytes() noexcept { return reinterpret_cast<char*>(this + 1); }
  static TextBlock* make(std::size_t capacity, std::int64_t refs);
  static void release(TextBlock* b) noexcept {
    if (b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) free_block(b);
  }
  static void free_block(TextBlock* b) noexcept;
};

// The bytes of a string value: up to 16 inline, longer ones in a shared
// block. Immutable, so copies share the block.
class Text {
 public:
  static constexpr std::size_t kInline = 16;

  Text() noexcept : size_(0), inline_(1) {}
  explicit Text(std::string_view s);
  // Takes over one reference to `block`, which holds the bytes at `data`.
  Text(const char* data, std::size_t size, TextBlock* block) noexcept : size_(size), inline_(0) {
    u_.ext = {data, block};
  }
  Text(const Text& o) noexcept : u_(o.u_), size_(o.size_), inline_(o.inline_) {
    if (!inline_) u_.ext.block->refs.fetch_add(1, std::memory_order_relaxed);
  }
  Text(Text&& o) noexcept : u_(o.u_), size_(o.size_), inline_(o.inline_) { o.reset_empty(); }
  Text& operator=(const Text& o) noexcept {
    Text copy(o);
    swap(copy);
    return *this;
  }
  Text& operator=(Text&& o) noexcept {
    Text moved(std::move(o));
    swap(moved);
    return *this;
  }
  ~Text() {
    if (!inline_) TextBlock::release(u_.ext.block);
  }

  std::string_view view() const noexcept {
    return inline_ ? std::string_view(u_.inl, size_) : std::string_view(u_.ext.data, size_);
  }
  void swap(Text& o) noexcept {
    std::swap(u_, o.u_);
    Bits t = {size_, inline_};
    size_ = o.size_;
    inline_ = o.inline_;
    o.size_ = t.size;
    o.inline_ = t.in;
  }
  friend bool operator==(const Text& a, const Text& b) noexcept { return a.view() == b.view(); }

 private:
  struct Bits {
    std::uint64_t size, in;
  };
  void reset_empty() noexcept {
    size_ = 0;
    inline_ = 1;
  }
  union Storage {
    struct {
      const char* data;
      TextBlock* block;
    } ext;
    char inl[kInline];
  } u_;
  std::uint64_t size_ : 63;
  std::uint64_t inline_ : 1;
};

}  // namespace detail

// The bytes of a string value, as Value::as_string() hands them out: a view
// that stays valid while the value lives unchanged, and turns into a
// std::string wherever one is wanted (a copy, as the accessor once gave).
class StringRef : public std::string_view {
 public:
  constexpr StringRef() noexcept = default;
  constexpr explicit StringRef(std::string_view s) noexcept : std::string_view(s) {}
  operator std::string() const { return std::string(data(), size()); }
  std::string str() const { return std::string(data(), size()); }
  constexpr StringRef substr(size_type pos = 0, size_type n = npos) const {
    return StringRef(std::string_view::substr(pos, n));
  }
};

inline std::string operator+(const std::string& a, StringRef b) { return std::string(a).append(b); }
inline std::string operator+(std::string&& a, StringRef b) { return std::move(a.append(b)); }
inline std::string operator+(const char* a, StringRef b) { return std::string(a).append(b); }
inline std::string operator+(StringRef a, const std::string& b) { return a.str().append(b); }
inline std::string operator+(StringRef a, const char* b) { return a.str().append(b); }

// The members of a JSON object: each key once, iterated in ascending byte
// order of the keys. Held as one sorted array (a parsed object costs one
// allocation, not one per member), with the map operations the program uses.
// Keys must not be changed through an iterator.
class Object {
 public:
  using key_type = std::string;
  using mapped_type = Value;
  using value_type = std::pair<std::string, Value>;
  using storage = std::vector<value_type>;
  using iterator = storage::iterator;
  using const_iterator = storage::const_iterator;
  using size_type = std::size_t;

  Object() noexcept = default;
  // Of repeated keys the first is kept, as a map's insertion does.
  Object(std::initializer_list<std::pair<const std::string, Value>> members);

  // Defined below Value: the members' type must be complete before the
  // array's operations are instantiated.
  iterator begin() noexcept;
  iterator end() noexcept;
  const_iterator begin() const noexcept;
  const_iterator end() const noexcept;
  const_iterator cbegin() const noexcept;
  const_iterator cend() const noexcept;
  size_type size() const noexcept;
  bool empty() const noexcept;
  void clear() noexcept;

  iterator find(std::string_view key);
  const_iterator find(std::string_view key) const;
  bool contains(std::string_view key) const;
  size_type count(std::string_view key) const { return contains(key) ? 1 : 0; }
  // Throws std::out_of_range for an absent key.
  Value& at(std::string_view key);
  const Value& at(std::string_view key) const;
  // Inserts a null member when the key is absent.
  Value& operator[](std::string_view key);

  // Inserts when the key is absent; otherwise leaves the member as it is.
  std::pair<iterator, bool> emplace(std::string key, Value value);
  std::pair<iterator, bool> try_emplace(std::string key);
  std::pair<iterator, bool> try_emplace(std::string key, Value value);
  std::pair<iterator, bool> insert(value_type member);
  // Inserts, or replaces the value of an existing key.
  std::pair<iterator, bool> insert_or_assign(std::string key, Value value);
  size_type erase(std::string_view key);
  iterator erase(const_iterator pos);

  // Bulk building (the parser): members appended in any order, repeated
  // keys allowed; settle() then sorts them and keeps the last of each key.
  void append_unordered(std::string key, Value value);
  void settle();
  void reserve(size_type n);

  friend bool operator==(const Object& a, const Object& b);

 private:
  iterator lower_bound(std::string_view key);
  storage m_;
};

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, UInt, NegInt, Float, String, Array, Object };
  using Array = std::vector<Value>;
  // Keys compare as unsigned bytes, which is the order the JSON forms need.
  using Object = json::Object;

  Value() noexcept = default;
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : v_(b) {}
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  Value(I i)
  noexcept {
    if constexpr (std::is_signed_v<I>) {
      if (i < 0) v_.template emplace<3>(static_cast<std::int64_t>(i));
      else v_.template emplace<2>(static_cast<std::uint64_t>(i));
    } else {
      v_.template emplace<2>(static_cast<std::uint64_t>(i));
    }
  }
  Value(double d) noexcept : v_(d) {}
  Value(float f) noexcept : v_(static_cast<double>(f)) {}
  Value(const char* s) : v_(std::in_place_index<5>, std::string_view(s)) {}
  Value(const std::string& s) : v_(std::in_place_index<5>, std::string_view(s)) {}
  Value(std::string_view s) : v_(std::in_place_index<5>, s) {}
  explicit Value(detail::Text s) noexcept : v_(std::move(s)) {}
  Value(Array a) noexcept : v_(std::move(a)) {}
  Value(Object o) noexcept : v_(std::move(o)) {}

  // An object built in place: {{"message", "..."}, {"status", "..."}}.
  // Members come out in ascending key order whatever the order given here.
  static Value object(std::initializer_list<std::pair<const std::string, Value>> members = {});
  static Value array(std::initializer_list<Value> elements = {}) { return Value(Array(elements)); }
  // A negative integer kind for a value below zero (kept apart from UInt).
  static Value negative(std::int64_t i) noexcept { return Value(i); }

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  bool is_null() const noexcept { return kind() == Kind::Null; }
  bool is_bool() const noexcept { return kind() == Kind::Bool; }
  bool is_number() const noexcept { return kind() == Kind::UInt || kind() == Kind::NegInt || kind() == Kind::Float; }
  bool is_integer() const noexcept { return kind() == Kind::UInt || kind() == Kind::NegInt; }
  bool is_uint() const noexcept { return kind() == Kind::UInt; }
  bool is_negint() const noexcept { return kind() == Kind::NegInt; }
  bool is_float() const noexcept { return kind() == Kind::Float; }
  bool is_string() const noexcept { return kind() == Kind::String; }
  bool is_array() const noexcept { return kind() == Kind::Array; }
  bool is_object() const noexcept { return kind() == Kind::Object; }

  // Accessors; calling one for another kind throws std::bad_variant_access.
  bool as_bool() const { return std::get<1>(v_); }
  std::uint64_t as_uint() const { return std::get<2>(v_); }
  std::int64_t as_negint() const { return std::get<3>(v_); }
  double as_float() const { return std::get<4>(v_); }
  // Any number as a double.
  double as_f64() const;
  // The bytes stay valid while this value lives unchanged.
  StringRef as_string() const { return StringRef(std::get<5>(v_).view()); }
  const Array& as_array() const { return std::get<6>(v_); }
  Array& as_array() { return std::get<6>(v_); }
  const Object& as_object() const { return std::get<7>(v_); }
  Object& as_object() { return std::get<7>(v_); }

  // Typed peeks: empty (nullptr) when the value is of another kind.
  std::optional<std::string_view> if_string() const noexcept {
    if (auto* t = std::get_if<5>(&v_)) return t->view();
    return std::nullopt;
  }
  const Array* if_array() const noexcept { return std::get_if<6>(&v_); }
  const Object* if_object() const noexcept { return std::get_if<7>(&v_); }

  // Member lookup: nullptr when this is not an object or the key is absent.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Builder access: turns a null into an empty object, then inserts the key.
  Value& operator[](std::string_view key);
  // Read access: a shared null for an absent key or a non-object.
  const Value& operator[](std::string_view key) const;
  // Appends to an array (a null becomes an empty array first).
  void push_back(Value v);

  std::size_t size() const noexcept;  // elements or members; 0 for scalars

  bool operator==(const Value& other) const = default;

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, detail::Text, Array, Object> v_;
};

inline Object::iterator Object::begin() noexcept { return m_.begin(); }
inline Object::iterator Object::end() noexcept { return m_.end(); }
inline Object::const_iterator Object::begin() const noexcept { return m_.begin(); }
inline Object::const_iterator Object::end() const noexcept { return m_.end(); }
inline Object::const_iterator Object::cbegin() const noexcept { return m_.cbegin(); }
inline Object::const_iterator Object::cend() const noexcept { return m_.cend(); }
inline Object::size_type Object::size() const noexcept { return m_.size(); }
inline bool Object::empty() const noexcept { return m_.empty(); }
inline bool operator==(const Object& a, const Object& b) { return a.m_ == b.m_; }
inline void Object::clear() noexcept { m_.clear(); }
inline void Object::reserve(size_type n) { m_.reserve(n); }
inline bool Object::contains(std::string_view key) const { return find(key) != end(); }
inline Object::iterator Object::erase(const_iterator pos) { return m_.erase(pos); }

}  // namespace vyr::json
