// The web-view shell as the core sees it.
//
// The core never includes a toolkit header. Everything it needs of the
// windowing side goes through the small interface below: windows looked up
// by label, window requests, work posted to the GUI thread, events to every
// window, the application data folder, the package version, file dialogs,
// managed state, the window-event hook and the invoke handler. The Qt
// backend (src/shell_qt) is one implementation; tests use the recording fake
// in src/shell/testing.
//
// Threads. The GUI thread (the event loop) owns every window. A window
// request made on the GUI thread is carried out at once; one made on any
// other thread (every command task) is posted to the GUI thread and carried
// out later, in the order posted. A posted request fails only when the loop
// no longer accepts work, with kSendFailed. Queries (is_visible, ...) made
// off the GUI thread wait for the GUI thread's answer; they never block the
// GUI thread itself.
//
// JSON crosses this interface as text: the page's arguments as the page
// sent them (one JSON object), results and event payloads as compact JSON.
// Parsing happens in the command's task, never on the GUI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shell/app_config.hpp"
#include "shell/result.hpp"

namespace vyr::shell {

// The shell's text for a request that the event loop no longer accepts.
inline constexpr std::string_view kSendFailed = "runtime error: failed to send message to the webview";

// ---------------------------------------------------------------------------
// Windows

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  // Requests. Carried out at once on the GUI thread, else posted in order.
  // A request on a window that has been destroyed fails with an error text.
  virtual Status show() = 0;
  virtual Status hide() = 0;
  // A close *request*: raises the close-requested window event exactly as
  // the user's close does, so it passes through the window-event hook,
  // which may cancel it. Not cancelled: the window is destroyed.
  virtual Status close() = 0;
  // Destroys the window without a close request.
  virtual Status destroy() = 0;
  virtual Status set_focus() = 0;
  virtual Status unminimize() = 0;
  virtual Status minimize() = 0;
  virtual Status maximize() = 0;
  virtual Status unmaximize() = 0;
  virtual Status set_always_on_top(bool on) = 0;
  // Outer top-left corner in physical pixels of the desktop.
  virtual Status set_position(int x, int y) = 0;
  // When on, mouse input passes through the window to what lies beneath.
  virtual Status set_ignore_cursor_events(bool ignore) = 0;
  // Starts a window move with the mouse (title-bar drag).
  virtual Status start_dragging() = 0;

  // Queries, answered by the GUI thread.
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<bool> is_focused() = 0;
  virtual Result<std::string> title() = 0;

  // The window system's handle of the window (the X11 window id, the HWND)
  // as a number; none while it has no native window. Answered from the
  // shell's own record on any thread, without waiting for the GUI thread,
  // so a task can compare it with a window the desktop reports.
  virtual std::optional<std::uint64_t> native_handle() const { return std::nullopt; }
};

// The handle that comes with a close request. The window-event hook runs on
// the GUI thread; when it calls prevent_close() the shell keeps the window
// instead of destroying it once the hook returns.
class CloseRequest {
 public:
  void prevent_close() { prevented_ = true; }
  bool prevented() const { return prevented_; }

 private:
  bool prevented_ = false;
};

struct WindowEvent {
  enum class Kind { CloseRequested, Destroyed, Focused, Blurred, Resized, Moved };
  Kind kind;
  std::shared_ptr<Window> window;
  CloseRequest* close = nullptr;  // set for CloseRequested only
};

// ---------------------------------------------------------------------------
// Invocations

// Settles one pending call of the page exactly once. Thread-safe; may be
// used from any thread (the backend marshals the answer to its GUI thread).
// Move-only. The first resolve/reject wins; later ones return false and do
// nothing. If the last handle is dropped unsettled, the call is rejected
// with "command {name} ended without a result" so no page promise hangs.
class Responder {
 public:
  // ok == true: `text` is the compact JSON result; ok == false: the error text.
  using Sink = std::function<void(bool ok, std::string text)>;
  // The same, with a rejection's kind (empty for a result and for a
  // rejection without one): what the page's bridge receives.
  using KindedSink = std::function<void(bool ok, std::string text, std::string kind)>;

  // A reply that is one string, given as that string's own text rather
  // than its JSON: a sink that can carry it so spares the escaping (and the
  // page the parsing) of a large text.
  using StringSink = std::function<void(std::string text)>;

  Responder() = default;
  Responder(std::string command, Sink sink, StringSink string_sink = {});
  Responder(std::string command, KindedSink sink, StringSink string_sink = {});
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  bool resolve(std::string json_text);
  // Only when takes_strings(): the call resolves with the string `text`.
  bool resolve_string(std::string text);
  bool takes_strings() const;
  bool reject(std::string error_text, std::string kind = {});
  bool settled() const;
  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  struct State;
  void release();
  std::shared_ptr<State> state_;
};

struct Invocation {
  enum class PayloadKind { Json, Bytes };

  std::string command;  // exactly as the page sent it
  PayloadKind payload_kind = PayloadKind::Json;
  std::string payload;       // JSON text of the arguments object, or raw bytes
  std::string window_label;  // the calling window
  std::string origin;        // the calling page's origin (checked by the bridge)
  Responder responder;
};

// ---------------------------------------------------------------------------
// Dialogs

struct FileFilter {
  std::string name;                     // "JSON files"
  std::vector<std::string> extensions;  // without the dot; "*" for every file
};

struct DialogRequest {
  std::string title;
  std::optional<std::string> default_name;  // save dialog only
  std::vector<FileFilter> filters;          // save dialog only, in order
  std::optional<std::string> start_folder;  // where the dialog opens; the toolkit's choice when absent
};

// Called at most once, on any thread, with the chosen path (as UTF-8 text,
// unrepresentable bytes replaced by U+FFFD) or nullopt when the user
// cancelled. When the dialog cannot be opened at all (the loop no longer
// accepts work) the callback is dropped without being called.
using DialogCallback = std::function<void(std::optional<std::string> path)>;

// ---------------------------------------------------------------------------
// Managed state: one value per type, registered by the setup step.

class StateRegistry {
 public:
  StateRegistry() = default;
  StateRegistry(const StateRegistry&) = delete;
  StateRegistry& operator=(const StateRegistry&) = delete;

  // A value that replaces an earlier one of its type does not end the
  // earlier one: find() may have handed it to a call still running, so it
  // lives as long as the registry.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mu_);
    const Values* now = current_.load(std::memory_order_relaxed);
    auto next = std::make_unique<Values>(now ? *now : Values{});
    (*next)[std::type_index(typeid(T))] = std::move(value);
    current_.store(next.get(), std::memory_order_release);
    versions_.push_back(std::move(next));
  }
  // nullptr when no value of that type is managed.
  template <class T>
  std::shared_ptr<T> get() const {
    const std::shared_ptr<void>* v = lookup(std::type_index(typeid(T)));
    return v ? std::static_pointer_cast<T>(*v) : nullptr;
  }
  // The same without a share of the value, valid while the registry lives.
  // What every call looks up: it writes nothing shared (no lock, no count),
  // so calls on several threads do not take turns at one cache line.
  template <class T>
  T* find() const {
    const std::shared_ptr<void>* v = lookup(std::type_index(typeid(T)));
    return v ? static_cast<T*>(v->get()) : nullptr;
  }

 private:
  using Values = std::unordered_map<std::type_index, std::shared_ptr<void>>;
  const std::shared_ptr<void>* lookup(std::type_index type) const {
    const Values* now = current_.load(std::memory_order_acquire);
    if (!now) return nullptr;
    auto it = now->find(type);
    return it == now->end() ? nullptr : &it->second;
  }

  // Each manage() publishes a new table; the ones before it stay, unchanged,
  // for readers that still look at them.
  std::mutex mu_;
  std::vector<std::unique_ptr<const Values>> versions_;
  std::atomic<const Values*> current_{nullptr};
};

// ---------------------------------------------------------------------------
// The application handle.

class Shell {
 public:
  virtual ~Shell() = default;

  // Thread-safe. nullptr when no live window has that label.
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  virtual std::vector<std::string> window_labels() = 0;

  // Runs `work` on the GUI thread (later, in order), also when called there.
  // Fails with kSendFailed once the loop no longer accepts work; `work` is
  // then dropped without running.
  virtual Status post_to_gui(std::function<void()> work) = 0;
  virtual bool on_gui_thread() const = 0;

  // Sends the event to the page of every window. `payload_json` is compact
  // JSON text. Fails only when the loop no longer accepts work.
  virtual Status emit(std::string_view event, std::string payload_json) = 0;

  // The per-user application data folder (roaming data folder joined with
  // the identifier). Not created by this call.
  virtual Result<std::filesystem::path> app_data_dir() = 0;
  virtual std::string package_version() const = 0;

  // Native dialogs; callable from any thread. The backend opens the dialog
  // on the GUI thread without holding it while the user decides.
  virtual void pick_folder(DialogRequest request, DialogCallback done) = 0;
  virtual void save_file(DialogRequest request, DialogCallback done) = 0;

  StateRegistry& state() { return state_; }

 private:
  StateRegistry state_;
};

// ---------------------------------------------------------------------------
// Building and running the application.

// Runs on the GUI thread once the configured windows exist, before any
// invocation or window event is handled. A failure ends start-up with
// "Failed to setup app: " and the text.
using SetupHook = std::function<Status(Shell&)>;
// Receives every invocation whose name is not a shell built-in ("plugin:...").
// Returns false when the name is unknown: it must then leave `inv` (and its
// responder) untouched, and the shell rejects with "Command {name} not found".
// Returns true after taking ownership of `inv` (moving from it).
using InvokeHandler = std::function<bool(Shell&, Invocation& inv)>;
// Called on the GUI thread for every window event of every window.
using WindowEventHandler = std::function<void(Shell&, const WindowEvent&)>;
// A facility whose work the core does: gets the command's name within its
// group ("fetch" of "plugin:http|fetch"), once the access list admitted it,
// with the arguments as JSON text, and settles the responder (from any
// thread). Called on the GUI thread; it must not block it.
using FacilityHandler = std::function<void(Shell&, std::string command, std::string args_json, Responder)>;

// The registrations made on the application before it runs, in order.
struct Builder {
  bool dialog_facility = false;
  bool updater_facility = false;
  // The HTTP facility ("plugin:http|..."): requests the page makes through
  // the native side. None: those commands are not available.
  FacilityHandler http_facility;
  SetupHook setup;
  InvokeHandler invoke;
  WindowEventHandler on_window_event;
  std::vector<std::string> registrations;  // names in registration order
};

// The read-only context built once at start and handed to the backend.
struct AppContext {
  AppConfig config;
};

// A shell backend (Qt, the test fake). `run` builds the application from the
// builder and the context, starts the event loop, and when the loop is ready
// creates the configured windows in configuration order and runs the setup
// hook; it then routes invocations and window events until the loop ends.
// Close requests go to `on_window_event` and, unless prevented, the window
// is destroyed. Returns the loop's exit code, or an error text when the
// application cannot be built or run.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual Result<int> run(Builder builder, const AppContext& context) = 0;
};

}  // namespace vyr::shell
