// The command table and the typed declaration of a command.
//
// Each adapter under commands/ registers its commands in a register function,
// all called from one place (src/app/register_commands.cpp). The table knows no
// feature: the managed state a command takes is declared beside that state
// (`state()` and `db_state()` in state/app_state.hpp).
//
//   void register_overlay_commands(shell::CommandTable& t) {
//     using namespace shell::args;
//     t.add("update_overlay_position",
//           [](app::AppState& st, std::string id, double x, double y) -> rt::Task<shell::Reply> {
//             ...
//             co_return nullptr;                        // resolves with null
//           },
//           state(), sent<std::string>("overlayId"), sent<double>("x"), sent<double>("y"));
//   }
//
// The argument list is declared once, in the command's parameter order. Each
// argument is either sent by the page (decoded from the payload by key) or
// supplied by the shell (never read from the payload):
//
//   sent<T>("key")        required; T: std::string, bool, double, std::int32_t,
//                         std::uint32_t, std::int64_t, std::vector<std::string>,
//                         json::Value, or any record with a JSON field table
//   optional<T>("key")    std::optional<T>: none when the key is absent or null
//   app_handle()          shell::Shell&  (key "appHandle"; app_handle("app") for "app")
//   state()               AppState&             (state/app_state.hpp)
//   db_state()            NotificationDbState&  (state/app_state.hpp)
//   window()              shell::Window& (the calling window)
//   call()                const CallInfo& (runtime, command name, caller)
//
//   unread<T>("key")      a key the page sends that the command does not read
//                         (declared for the page, passed to no parameter)
//
// Before the body comes what the command answers, for the page's declaration
// of the wire (app/wire_tool): returns<T>() for a field type (nullptr_t for
// null, a record, std::optional<Record>, ...), returns_form("{ ... }") for an
// object assembled in place (its type as the page declares it), or
// always_fails(). A body whose return type says what it answers (not Reply
// or json::Value) must answer what it declares.
//
// The body runs on a worker of the task pool, never on the GUI thread. It may
// be a plain function or a coroutine returning rt::Task<...>. It returns a
// Reply (or anything a Reply is made from: json::Value, a record, a string,
// a number, bool, nullptr, shell::Status, shell::Result<X>): a value resolves
// the call, an error text rejects it unchanged. An exception escaping the
// body rejects the call with "command {name} failed: {what}".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/json.hpp"
#include "json/shape.hpp"
#include "runtime/runtime.hpp"
#include "shell/shell.hpp"

namespace vyr::shell {

template <class T>
struct detail_is_result : std::false_type {};
template <class T>
struct detail_is_result<shell::Result<T>> : std::true_type {};

// What a command answers: compact JSON text on success, or an error text
// and the failure's kind (empty when it has none). A result that is one
// string is held as that string's own text, never written as JSON here: the
// page's bridge takes a large one as it is, and the dispatcher writes the
// JSON only for a caller that cannot.
class Reply {
 public:
  Reply(std::nullptr_t) : ok_(true), text_("null") {}  // NOLINT: implicit on purpose
  Reply(const json::Value& v)                          // NOLINT
      : ok_(true), string_(v.is_string()), text_(string_ ? v.as_string().str() : json::write_compact(v)) {}
  Reply(std::string s) : ok_(true), string_(true), text_(std::move(s)) {}                  // NOLINT
  Reply(shell::Err e) : ok_(false), text_(std::move(e.text)), kind_(std::move(e.kind)) {}  // NOLINT
  Reply(shell::Status s)                                                                   // NOLINT
      : ok_(s.ok()), text_(s.ok() ? "null" : s.error()), kind_(s.ok() ? "" : s.error_kind()) {}
  // Strings, numbers, booleans, records, lists of records: their JSON form.
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, Reply> && !std::is_same_v<std::decay_t<T>, json::Value> &&
             !std::is_same_v<std::decay_t<T>, shell::Status> && !std::is_same_v<std::decay_t<T>, shell::Err> &&
             !std::is_same_v<std::decay_t<T>, const char*> && !std::is_same_v<std::decay_t<T>, std::string> &&
             !detail_is_result<std::decay_t<T>>::value)
  Reply(const T& v) : ok_(true), text_(json::write_compact(v)) {}  // NOLINT
  Reply(const char* s) : Reply(std::string(s)) {}                  // NOLINT: a string result
  template <class T>
  Reply(shell::Result<T> r) : Reply(r.ok() ? Reply(std::move(r).value()) : Reply(r.failure())) {}  // NOLINT

  // Already written JSON text (e.g. a record written by its own writer).
  static Reply json_text(std::string text) {
    Reply r(nullptr);
    r.text_ = std::move(text);
    return r;
  }
  // A string value given as its own text, not yet written as JSON: a large
  // text goes to the page without being escaped (Responder::resolve_string).
  static Reply string_text(std::string text) { return Reply(std::move(text)); }
  static Reply error(std::string text) { return Reply(shell::Err(std::move(text))); }

  bool ok() const { return ok_; }
  bool is_string() const { return string_; }
  // JSON text, error text, or for is_string() the string's own text.
  const std::string& text() const { return text_; }
  const std::string& kind() const { return kind_; }  // the failure's kind; empty for a value
  std::string&& take() && { return std::move(text_); }

 private:
  bool ok_;
  bool string_ = false;
  std::string text_;
  std::string kind_;
};

// What the shell supplies for one call, besides the managed state.
struct CallInfo {
  shell::Shell& shell;
  rt::Runtime& runtime;
  std::string command;
  std::string window_label;
};

namespace detail {

// Per-call decoding context.
struct DecodeContext {
  const CallInfo& info;
  const json::Value& payload;  // the arguments object (null for a bytes payload)
  bool bytes_payload = false;
  const std::string* payload_error = nullptr;  // the payload text did not parse
  // The payload again, when the caller hands it over: a string argument is
  // copied straight out of it, and it is let go once the arguments are
  // decoded, before the body runs (a payload may be megabytes).
  json::Value* owned_payload = nullptr;
};

std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause);
std::string state_not_managed(std::string_view key, std::string_view command);
std::shared_ptr<shell::Window> calling_window(shell::Shell& shell, const std::string& label);

}  // namespace detail

// Argument specs: what each parameter is and how it is obtained.
namespace args {

template <class T>
struct Sent {
  std::string_view key;
  using Held = T;
  static constexpr bool reads_payload = true;
  shell::Result<Held> decode(const detail::DecodeContext& cx) const {
    if (cx.bytes_payload)
      return shell::Err(detail::invalid_args(key, cx.info.command,
                                             "expected a value for key " + std::string(key) +
                                                 " but the IPC call used a bytes payload"));
    if (cx.payload_error) return shell::Err(detail::invalid_args(key, cx.info.command, *cx.payload_error));
    if constexpr (std::is_same_v<T, std::string>) {
      if (cx.owned_payload)
        if (json::Value* v = cx.owned_payload->find(key); v && v->is_string()) return v->as_string().str();
    }
    auto r = json::decode_arg<T>(cx.payload, cx.info.command, key);
    if (!r) return shell::Err(r.error().message);
    return std::move(r).value();
  }
  static T&& pass(Held& h) { return std::move(h); }
};

template <class T>
struct Optional : Sent<std::optional<T>> {};

// Sent by the page and ignored here (every key the command does not list
// is); declared so the page's type of the arguments holds it.
template <class T>
struct Unread {
  std::string_view key;
  using Shown = T;
  static constexpr bool unread = true;
};

struct App {
  std::string_view key;
  using Held = shell::Shell*;
  shell::Result<Held> decode(const detail::DecodeContext& cx) const { return &cx.info.shell; }
  static shell::Shell& pass(Held h) { return *h; }
};

template <class T>
struct Managed {
  std::string_view key;
  // The registry keeps the value for as long as the shell lives.
  using Held = T*;
  shell::Result<Held> decode(const detail::DecodeContext& cx) const {
    T* v = cx.info.shell.state().template find<T>();
    if (!v) return shell::Err(detail::state_not_managed(key, cx.info.command));
    return v;
  }
  static T& pass(Held h) { return *h; }
};

struct CallingWindow {
  std::string_view key = "window";
  using Held = std::shared_ptr<shell::Window>;
  shell::Result<Held> decode(const detail::DecodeContext& cx) const {
    return detail::calling_window(cx.info.shell, cx.info.window_label);
  }
  static shell::Window& pass(Held& h) { return *h; }
};

struct Call {
  using Held = const CallInfo*;
  shell::Result<Held> decode(const detail::DecodeContext& cx) const { return &cx.info; }
  static const CallInfo& pass(Held h) { return *h; }
};

template <class T>
Sent<T> sent(std::string_view key) {
  return {key};
}
template <class T>
Optional<T> optional(std::string_view key) {
  return {{key}};
}
// The application handle, under the key the command declares ("appHandle"
// or "app"); only the name differs.
inline App app_handle(std::string_view key = "appHandle") { return {key}; }
inline CallingWindow window() { return {}; }
inline Call call() { return {}; }
template <class T>
Unread<T> unread(std::string_view key) {
  return {key};
}

// What a command answers (see the top of this file).
struct InPlace {};
template <class T>
struct Returns {
  std::string_view form = {};  // InPlace only
};
template <class T>
Returns<T> returns() {
  return {};
}
inline Returns<InPlace> returns_form(std::string_view form) { return {form}; }
// A command that only ever rejects (a placeholder).
inline Returns<InPlace> always_fails() { return {"never"}; }

}  // namespace args

// A command's declaration, as the page sees it: the keys it reads (in
// parameter order) and what it answers.
struct ArgDecl {
  std::string_view key;
  json::ShapeOf shape;
  bool optional;  // absent or null is none
  bool read;      // false: an unread<T>() key
};
struct ResultDecl {
  json::ShapeOf shape = nullptr;  // null: `form` is the page's type
  std::string_view form = {};
};

// One entry of the table: the name and the type-erased runner that decodes
// the arguments in order and runs the body.
struct Command {
  std::string name;
  std::function<rt::Task<Reply>(const detail::DecodeContext&)> run;
  std::vector<ArgDecl> args;
  ResultDecl result;
};

namespace detail {

// The specs that give the body a parameter (all but unread<T>()).
template <class S>
auto passed(const S& s) {
  if constexpr (requires { S::unread; }) return std::tuple<>{};
  else return std::tuple<S>{s};
}

template <class S>
void declare(std::vector<ArgDecl>& out, const S& s) {
  if constexpr (requires { S::unread; }) {
    out.push_back({s.key, &json::shape_of<typename S::Shown>, true, false});
  } else if constexpr (requires { S::reads_payload; }) {
    using H = typename S::Held;
    out.push_back({s.key, &json::shape_of<H>, json::detail::is_optional_v<H>, true});
  }
}

// What a body whose return type says so answers; void for a Reply or a
// json::Value, which may be anything.
template <class R>
struct answer_of {
  using type = R;
};
template <class R>
struct answer_of<rt::Task<R>> : answer_of<R> {};
template <class R>
struct answer_of<shell::Result<R>> : answer_of<R> {};
template <>
struct answer_of<shell::Status> {
  using type = std::nullptr_t;
};
template <>
struct answer_of<void> {
  using type = std::nullptr_t;
};
template <>
struct answer_of<Reply> {
  using type = void;
};
template <>
struct answer_of<json::Value> {
  using type = void;
};
template <>
struct answer_of<const char*> {
  using type = std::string;
};

template <class T>
struct is_returns : std::false_type {};
template <class T>
struct is_returns<args::Returns<T>> : std::true_type {};

template <class T>
struct held_of;
template <class... Specs>
struct held_of<std::tuple<Specs...>> {
  using type = std::tuple<std::optional<typename Specs::Held>...>;
};

// True when no two arguments read the same key of the payload, so each may
// take its value out of it.
template <class... Specs>
bool payload_keys_distinct(const Specs&... specs) {
  std::vector<std::string_view> keys;
  auto note = [&]<class S>(const S& s) {
    if constexpr (requires { S::reads_payload; }) keys.push_back(s.key);
  };
  (note(specs), ...);
  (void)note;
  for (std::size_t i = 0; i < keys.size(); ++i)
    for (std::size_t j = i + 1; j < keys.size(); ++j)
      if (keys[i] == keys[j]) return false;
  return true;
}

template <class T>
struct is_task : std::false_type {};
template <class T>
struct is_task<rt::Task<T>> : std::true_type {};

// Decodes the specs one by one in order; stops at the first failure.
template <std::size_t I = 0, class Specs, class Held>
bool decode_all(const Specs& specs, Held& held, const DecodeContext& cx, std::string& error) {
  if constexpr (I == std::tuple_size_v<Specs>) {
    return true;
  } else {
    auto r = std::get<I>(specs).decode(cx);
    if (!r) {
      error = r.error();
      return false;
    }
    std::get<I>(held).emplace(std::move(r).value());
    return decode_all<I + 1>(specs, held, cx, error);
  }
}

template <class Body, class Specs, class Held, std::size_t... I>
decltype(auto) invoke_body(Body& body, Held& held, std::index_sequence<I...>) {
  return body(std::tuple_element_t<I, Specs>::pass(*std::get<I>(held))...);
}

}  // namespace detail

class CommandTable {
 public:
  template <class R, class Body, class... Specs>
  void add(std::string name, args::Returns<R> result, Body body, Specs... all_specs) {
    auto specs = std::tuple_cat(detail::passed(all_specs)...);
    using SpecTuple = decltype(specs);
    using HeldTuple = typename detail::held_of<SpecTuple>::type;
    using Order = std::make_index_sequence<std::tuple_size_v<SpecTuple>>;
    Command c;
    c.name = name;
    (detail::declare(c.args, all_specs), ...);
    if constexpr (std::is_same_v<R, args::InPlace>) c.result.form = result.form;
    else c.result.shape = &json::shape_of<R>;
    const bool take_from_payload =
        std::apply([](const auto&... s) { return detail::payload_keys_distinct(s...); }, specs);
    c.run = [body = std::move(body), specs = std::move(specs),
             take_from_payload](const detail::DecodeContext& cx) -> rt::Task<Reply> {
      // The decoded arguments live in this frame until the body is done,
      // so a coroutine body may hold references to them.
      HeldTuple held;
      std::string error;
      detail::DecodeContext args = cx;
      if (!take_from_payload) args.owned_payload = nullptr;
      const bool decoded = detail::decode_all(specs, held, args, error);
      if (cx.owned_payload) *cx.owned_payload = json::Value();
      if (!decoded) co_return Reply::error(std::move(error));
      auto body_copy = body;
      using Ret = decltype(detail::invoke_body<Body, SpecTuple>(body_copy, held, Order{}));
      using Answer = typename detail::answer_of<std::remove_cvref_t<Ret>>::type;
      static_assert(std::is_void_v<Answer> || std::is_same_v<Answer, R>,
                    "the body answers another type than the command declares with returns<T>()");
      if constexpr (detail::is_task<Ret>::value) {
        co_return Reply(co_await detail::invoke_body<Body, SpecTuple>(body_copy, held, Order{}));
      } else if constexpr (std::is_void_v<Ret>) {
        detail::invoke_body<Body, SpecTuple>(body_copy, held, Order{});
        co_return Reply(nullptr);
      } else {
        co_return Reply(detail::invoke_body<Body, SpecTuple>(body_copy, held, Order{}));
      }
    };
    insert(std::move(c));
  }

  // Every command declares what it answers.
  template <class Body, class... Specs>
    requires(!detail::is_returns<Body>::value)
  void add(std::string, Body, Specs...) {
    static_assert(sizeof(Body) == 0,
                  "declare what the command answers: add(name, returns<T>() / returns_form(\"...\") / "
                  "always_fails(), body, args...)");
  }

  // Exact, case-sensitive lookup; nullptr when the name is not registered.
  const Command* find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  std::vector<std::string> names() const;
  std::size_t size() const { return commands_.size(); }

 private:
  void insert(Command c);

  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Command, Hash, std::equal_to<>> commands_;
};

}  // namespace vyr::shell
