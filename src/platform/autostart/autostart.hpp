// Start at login: register the running executable to start when the user
// signs in, remove that registration, and report whether it is there.
//
// The operations are written once over a `StartupStore`, a per-user place
// that holds one named entry with an approval mark. Two stores exist:
// the Windows registry layout (Run value plus its StartupApproved companion,
// over any `Registry`, see registry.hpp) and the XDG autostart folder used on
// Linux desktops. The texts the callers see are the same for both.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vyr::platform {

// The name of the start-at-login entry, as the user sees it.
inline constexpr std::string_view kAutoStartName = "VyR Launcher";

// An error value carrying the platform's description of a failed call,
// formatted "<message> (os error <code>)".
struct SysError {
  long code = 0;
  std::string message;

  std::string describe() const;
  bool not_found() const;  // the platform's "no such entry/value" code

  static SysError from_errno(int err);
};

// A value or an error; errors are values at module edges.
template <class T, class E = std::string>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  static Result failure(E err) { return Result(std::in_place_index<1>, std::move(err)); }

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const { return std::get<0>(v_); }
  T& value() { return std::get<0>(v_); }
  const E& error() const { return std::get<1>(v_); }

 private:
  template <std::size_t I, class U>
  Result(std::in_place_index_t<I> i, U&& u) : v_(i, std::forward<U>(u)) {}
  std::variant<T, E> v_;
};

// Outcome of an operation without a value: empty on success, else the error.
using Status = std::optional<std::string>;

// What is registered: the entry's name, the executable and its arguments.
struct AutoStartEntry {
  std::string name;
  std::string executable;         // UTF-8, unrepresentable bytes as U+FFFD
  std::vector<std::string> args;  // always empty for the launcher
};

// One per-user store of start-at-login entries. The errors returned are the
// bare causes; apply_auto_start/query_auto_start add the step's wording.
class StartupStore {
 public:
  virtual ~StartupStore() = default;
  virtual Status enable(const AutoStartEntry& entry) = 0;
  // Removing an entry that is not there succeeds.
  virtual Status disable(const AutoStartEntry& entry) = 0;
  virtual Result<bool> is_enabled(const AutoStartEntry& entry) = 0;
};

// Full path of the running executable, or the platform's description of why
// it cannot be had.
using ExecutablePathFn = std::function<Result<std::string>()>;
Result<std::string> current_executable_path();

// The store of this platform: on Linux the XDG autostart folder, taken from
// the environment at each call.
std::unique_ptr<StartupStore> default_startup_store();

// Registers (true) or removes (false) the entry. On success logs
// "Auto-start enabled for: VyR Launcher" / "Auto-start disabled for: ..." on
// standard output; on failure returns the error text and logs nothing.
Status apply_auto_start(bool enabled, StartupStore& store, const ExecutablePathFn& exe_path);
Status apply_auto_start(bool enabled);

// Whether the entry is registered and approved.
Result<bool> query_auto_start(StartupStore& store, const ExecutablePathFn& exe_path);
Result<bool> query_auto_start();

// Bytes to UTF-8 text: invalid sequences become U+FFFD, valid text is kept.
std::string utf8_lossy(std::string_view bytes);

}  // namespace vyr::platform
