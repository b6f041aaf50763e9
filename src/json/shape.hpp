// The JSON form of a field type, as a value: what a command reads from its
// arguments and what it answers, described from the same field tables the
// readers and writers use. The tool that writes the page's declaration of
// the wire (app/wire_tool) walks these; nothing at run time reads them.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "json/codec.hpp"
#include "json/datetime.hpp"
#include "json/value.hpp"

namespace vyr::json {

struct Shape;
// Shapes refer to each other through these, so a record may hold itself.
using ShapeOf = const Shape& (*)();

struct ShapeField {
  std::string_view key;
  ShapeOf shape;
};

struct Shape {
  enum class Kind { null, boolean, number, string, any, list, map, optional, record };
  Kind kind;
  ShapeOf inner = nullptr;           // list, map (its values), optional
  std::string_view name = {};        // record
  std::vector<ShapeField> fields{};  // record, in declared order
};

namespace detail {

template <class T>
inline constexpr bool is_list_v = false;
template <class T, class A>
inline constexpr bool is_list_v<std::vector<T, A>> = true;
template <class T>
inline constexpr bool is_string_map_v = false;
template <class T>
inline constexpr bool is_string_map_v<std::map<std::string, T>> = true;
template <class T>
inline constexpr bool is_string_map_v<std::unordered_map<std::string, T>> = true;

template <class T>
Shape make_shape();

}  // namespace detail

// One shape per type, made on first use; its address names the type.
template <class T>
const Shape& shape_of() {
  static const Shape shape = detail::make_shape<T>();
  return shape;
}

namespace detail {

template <class T>
Shape make_shape() {
  using K = Shape::Kind;
  if constexpr (std::is_same_v<T, std::nullptr_t>) {
    return {K::null};
  } else if constexpr (is_optional_v<T>) {
    return {K::optional, &shape_of<typename T::value_type>};
  } else if constexpr (is_list_v<T>) {
    return {K::list, &shape_of<typename T::value_type>};
  } else if constexpr (is_string_map_v<T>) {
    return {K::map, &shape_of<typename T::mapped_type>};
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, DateTime>) {
    return {K::string};
  } else if constexpr (std::is_same_v<T, bool>) {
    return {K::boolean};
  } else if constexpr (std::is_arithmetic_v<T>) {
    return {K::number};
  } else if constexpr (std::is_same_v<T, Value>) {
    return {K::any};
  } else {
    static_assert(IsRecord<T>, "a type with no JSON form");
    Shape s{K::record, nullptr, record_desc_v<T>.name};
    std::apply(
        [&](const auto&... f) {
          (s.fields.push_back({f.key, &shape_of<typename std::remove_cvref_t<decltype(f)>::type>}), ...);
        },
        record_desc_v<T>.fields);
    return s;
  }
}

}  // namespace detail

}  // namespace vyr::json
