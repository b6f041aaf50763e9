// The launcher's JSON module: values, records, readers and writers.
// See src/json/README.md for the short guide.
#pragma once

#include <string>
#include <string_view>

#include "json/codec.hpp"
#include "json/datetime.hpp"
#include "json/result.hpp"
#include "json/value.hpp"

namespace vyr::json {

// Parses JSON text into a Value (objects in ascending key order, the last of
// a repeated key kept). Nesting deeper than 127 levels is refused.
Result<Value> parse(std::string_view text);

// Reads a record, or any field type (std::vector<Record>, Value, ...), from
// JSON text. Failures carry a line and column.
template <class T>
Result<T> read(std::string_view text) {
  detail::TextReader r(text);
  T out{};
  if (!detail::Codec<T>::read(r, out) || !r.finish()) return r.take_error();
  return out;
}

// Reads a record or field type from an already parsed Value (command
// arguments). Failures carry no position.
template <class T>
Result<T> from_value(const Value& v) {
  detail::ValueReader vr;
  T out{};
  if (!detail::Codec<T>::from(v, out, vr)) return std::move(vr.error);
  return out;
}

// Compact JSON text: no whitespace outside strings, no final line feed.
template <class T>
std::string write_compact(const T& v) {
  // Measure first, then write into one exact allocation.
  detail::Sizer s(false);
  detail::Codec<T>::write(s, v);
  detail::Writer w(false);
  w.reserve(s.size());
  detail::Codec<T>::write(w, v);
  return w.take();
}

// JSON text indented by two spaces per level, no final line feed.
template <class T>
std::string write_indented(const T& v) {
  detail::Sizer s(true);
  detail::Codec<T>::write(s, v);
  detail::Writer w(true);
  w.reserve(s.size());
  detail::Codec<T>::write(w, v);
  return w.take();
}

// Decodes one command argument from the request object `args`:
//   absent key  -> "invalid args `key` for command `cmd`: command cmd missing required key key"
//   bad value   -> "invalid args `key` for command `cmd`: <reader message>"
// For std::optional<T>, an absent key and null both give an empty optional.
template <class T>
Result<T> decode_arg(const Value& args, std::string_view command, std::string_view key) {
  const Value* v = args.find(key);
  if constexpr (detail::is_optional_v<T>) {
    if (!v || v->is_null()) return T{};
  }
  auto prefix = [&] {
    std::string p = "invalid args `";
    p.append(key).append("` for command `").append(command).append("`: ");
    return p;
  };
  if (!v) {
    std::string m = prefix();
    m.append("command ").append(command).append(" missing required key ").append(key);
    return Error{std::move(m)};
  }
  auto r = from_value<T>(*v);
  if (!r) return Error{prefix() + r.error().message};
  return r;
}

// The texts that name a type in reading failures: "a string", "u32",
// "struct FileManifest", ...
template <class T>
std::string expected_text() {
  return detail::Codec<T>::expected();
}
// "struct FileManifest with 3 elements" (records only).
template <detail::IsRecord T>
std::string array_form_text() {
  return detail::Codec<T>::array_expected();
}
template <detail::IsRecord T>
constexpr std::size_t field_count() {
  return detail::Codec<T>::N;
}

}  // namespace vyr::json
