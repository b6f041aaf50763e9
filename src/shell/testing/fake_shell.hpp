// A recording stand-in for the web-view shell, for tests of the core.
//
// The "GUI thread" is whichever thread created the FakeShell (the test's
// own thread). Work posted to it waits in a queue until the test pumps it
// with run_pending() (or call(), which pumps while it waits for a result).
// Every window request that is carried out is appended to requests() as
// "label:operation" (with arguments where there are any), in the order the
// GUI thread carried them out, so tests can check the order of requests.
//
// Queries (is_visible, ...) are answered directly from the recorded window
// state on any thread, so a command that queries a window never waits for
// the test thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.hpp"

namespace vyr::shell::testing {

class FakeShell;

struct FakeWindowState {
  bool visible = true;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
  bool always_on_top = false;
  bool ignore_cursor = false;
  int x = 0, y = 0;
  std::string title;
  std::optional<std::uint64_t> native_handle;
};

class FakeWindow : public Window, public std::enable_shared_from_this<FakeWindow> {
 public:
  FakeWindow(FakeShell& shell, std::string label, FakeWindowState st);

  const std::string& label() const override { return label_; }
  Status show() override;
  Status hide() override;
  Status close() override;
  Status destroy() override;
  Status set_focus() override;
  Status unminimize() override;
  Status minimize() override;
  Status maximize() override;
  Status unmaximize() override;
  Status set_always_on_top(bool on) override;
  Status set_position(int x, int y) override;
  Status set_ignore_cursor_events(bool ignore) override;
  Status start_dragging() override;
  Result<bool> is_visible() override;
  Result<bool> is_maximized() override;
  Result<bool> is_minimized() override;
  Result<bool> is_focused() override;
  Result<std::string> title() override;
  std::optional<std::uint64_t> native_handle() const override;

  FakeWindowState snapshot() const;
  bool destroyed() const;

  // Make the next requests of one operation fail with `text` ("" = succeed).
  void fail_operation(const std::string& op, std::string text);

 private:
  friend class FakeShell;
  Status request(const std::string& op, std::function<void(FakeWindowState&)> apply);

  FakeShell& shell_;
  std::string label_;
  mutable std::mutex mu_;
  FakeWindowState st_;
  bool destroyed_ = false;
  std::map<std::string, std::string> failing_;
};

struct EmittedEvent {
  std::string name;
  std::string payload;                         // compact JSON text
  std::chrono::steady_clock::time_point at{};  // when it was emitted
};

struct DialogRecord {
  std::string kind;  // "pick_folder" or "save_file"
  DialogRequest request;
};

// Outcome of one invocation as the page would see it.
struct CallOutcome {
  bool settled = false;
  bool ok = false;
  std::string text;  // JSON result or error text
  std::string kind;  // a rejection's kind; empty for a result and a rejection without one
  int settle_count = 0;
};

class FakeShell : public Shell {
 public:
  FakeShell();
  ~FakeShell() override;

  // --- Shell
  std::shared_ptr<Window> get_window(std::string_view label) override;
  std::vector<std::string> window_labels() override;
  Status post_to_gui(std::function<void()> work) override;
  bool on_gui_thread() const override;
  Status emit(std::string_view event, std::string payload_json) override;
  Result<std::filesystem::path> app_data_dir() override;
  std::string package_version() const override;
  void pick_folder(DialogRequest request, DialogCallback done) override;
  void save_file(DialogRequest request, DialogCallback done) override;

  // --- Set-up of the fake
  std::shared_ptr<FakeWindow> add_window(const std::string& label, FakeWindowState st = {});
  std::shared_ptr<FakeWindow> add_window(const WindowConfig& cfg);
  void set_app_data_dir(std::optional<std::filesystem::path> dir);  // nullopt: lookup fails
  void set_package_version(std::string v);
  // false: the loop no longer accepts work; posts and emits fail with kSendFailed.
  void set_accepting(bool accepting);
  void fail_emit(std::optional<std::string> text);
  // Answers for the next dialogs, in order (nullopt: the user cancelled).
  // A dialog opened with no scripted answer left is cancelled.
  void script_dialog_answer(std::optional<std::string> path);
  // Installs the registrations (invoke handler, window-event hook) that the
  // fake routes invocations and window events to.
  void install(Builder builder);
  const Builder& builder() const { return builder_; }

  // --- Driving it
  // Runs queued GUI work on this thread until the queue is empty; returns
  // how many items ran.
  size_t run_pending();
  // Raises a close request on a window as the user's close would (on the
  // GUI thread, at once); returns whether the hook prevented it.
  bool user_close(const std::string& label);
  // Starts an invocation as the page would; the outcome fills in when the
  // responder settles. `window` is the calling window's label.
  std::shared_ptr<CallOutcome> invoke(std::string command, std::string payload_json = "{}", std::string window = "main",
                                      Invocation::PayloadKind kind = Invocation::PayloadKind::Json);
  // invoke() and wait for the outcome, pumping GUI work meanwhile. Gives up
  // (settled == false) after `limit`, so a lost call fails a test instead of
  // hanging it.
  CallOutcome call(std::string command, std::string payload_json = "{}", std::string window = "main",
                   std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Waits for an outcome started with invoke(), pumping GUI work.
  bool wait(const std::shared_ptr<CallOutcome>& outcome, std::chrono::milliseconds limit = std::chrono::seconds(30));

  // --- Records
  std::vector<std::string> requests() const;
  void clear_requests();
  std::vector<EmittedEvent> events() const;
  void clear_events();
  std::vector<DialogRecord> dialogs() const;

 private:
  friend class FakeWindow;
  void record(std::string line);
  void raise_close(const std::shared_ptr<FakeWindow>& w);
  void destroy_window(const std::shared_ptr<FakeWindow>& w);
  void open_dialog(std::string kind, DialogRequest request, DialogCallback done);

  std::thread::id gui_thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool accepting_ = true;
  std::optional<std::string> emit_failure_;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
  std::vector<std::string> requests_;
  std::vector<EmittedEvent> events_;
  std::vector<DialogRecord> dialogs_;
  std::deque<std::optional<std::string>> dialog_answers_;
  std::optional<std::filesystem::path> app_data_dir_ = std::filesystem::path(".");
  std::string version_ = "0.2.71";
  Builder builder_;
};

// A backend that "runs" the application on the fake: it creates the
// configured windows in order, runs the setup hook, then hands the shell to
// `loop` (the test's body standing in for the event loop) and returns its
// exit code. The shell outlives run() so tests can inspect it.
class FakeBackend : public Backend {
 public:
  std::function<int(FakeShell&)> loop;
  std::optional<std::string> fail_run;  // run() fails with this text
  std::shared_ptr<FakeShell> shell;     // set by run()
  std::optional<Builder> received;      // a copy of what run() was given
  std::optional<AppContext> context;
  std::thread::id run_thread;

  Result<int> run(Builder builder, const AppContext& ctx) override;
};

}  // namespace vyr::shell::testing
