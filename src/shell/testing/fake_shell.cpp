/*
 * Simulates the windowing side in memory, so core code can run without a toolkit and a test can
 * read back what it asked for. The thread that constructs the shell counts as the GUI thread, and
 * its event loop is a queue that runs only when run_pending() drains it, directly or through
 * wait() and call(). Window requests change a state record and add a line to the shell's log;
 * events and dialogs are logged as well. Each window guards its state with its own mutex and the
 * shell guards its queue and logs with another; neither is held while the other is taken or while
 * a hook runs.
 */
#include "shell/testing/fake_shell.hpp"

namespace vyr::shell::testing {

namespace {
const char* kWindowGone = "window not found";
std::string flag(bool b) { return b ? "true" : "false"; }
}  // namespace

// ---------------------------------------------------------------------------
// FakeWindow

FakeWindow::FakeWindow(FakeShell& shell, std::string label, FakeWindowState st)
    : shell_(shell), label_(std::move(label)), st_(std::move(st)) {}

// Shared path of the simple window requests. `op` is both the key into the scripted failures and
// the logged text, arguments included: set_position(3, 4) on "main" is logged as
// "main:set_position(3,4)", and a failure for it must be scripted under "set_position(3,4)".
Status FakeWindow::request(const std::string& op, std::function<void(FakeWindowState&)> apply) {
  {
    std::lock_guard lock(mu_);
    if (destroyed_) return Err(kWindowGone);
    auto it = failing_.find(op);
    // An empty text counts as no failure, so scripting "" for an operation lifts an earlier one.
    if (it != failing_.end() && !it->second.empty()) return Err(it->second);
  }
  // The queued work shares ownership, so the window outlives its place in the queue even after the
  // shell has dropped it.
  auto self = shared_from_this();
  auto work = [self, op, apply = std::move(apply)] {
    {
      std::lock_guard lock(self->mu_);
      // The window may have been destroyed between posting and running. The caller was already
      // told the post succeeded, so the request ends here with no state change and no log line.
      if (self->destroyed_) return;
      if (apply) apply(self->st_);
    }
    // Logged after the window's lock is released, because record() takes the shell's lock.
    self->shell_.record(self->label_ + ":" + op);
  };
  // On the GUI thread the request runs ahead of anything still queued by other threads.
  if (shell_.on_gui_thread()) {
    work();
    return {};
  }
  return shell_.post_to_gui(std::move(work));
}

Status FakeWindow::show() {
  return request("show", [](auto& s) { s.visible = true; });
}
Status FakeWindow::hide() {
  return request("hide", [](auto& s) {
    s.visible = false;
    // A hidden window cannot keep the focus; show() does not give it back.
    s.focused = false;
  });
}
// Stands apart from request() because its work has to run the window-event hook, which must happen
// without the window's lock. The log line comes before the hook, so a close that the hook prevents
// is still logged.
Status FakeWindow::close() {
  {
    std::lock_guard lock(mu_);
    if (destroyed_) return Err(kWindowGone);
    auto it = failing_.find("close");
    if (it != failing_.end() && !it->second.empty()) return Err(it->second);
  }
  auto self = shared_from_this();
  auto work = [self] {
    if (self->destroyed()) return;
    self->shell_.record(self->label_ + ":close");
    self->shell_.raise_close(self);
  };
  if (shell_.on_gui_thread()) {
    work();
    return {};
  }
  return shell_.post_to_gui(std::move(work));
}
Status FakeWindow::destroy() {
  {
    std::lock_guard lock(mu_);
    if (destroyed_) return Err(kWindowGone);
  }
  auto self = shared_from_this();
  auto work = [self] {
    if (self->destroyed()) return;
    self->shell_.record(self->label_ + ":destroy");
    self->shell_.destroy_window(self);
  };
  if (shell_.on_gui_thread()) {
    work();
    return {};
  }
  return shell_.post_to_gui(std::move(work));
}
Status FakeWindow::set_focus() {
  return request("set_focus", [](auto& s) { s.focused = true; });
}
Status FakeWindow::unminimize() {
  return request("unminimize", [](auto& s) { s.minimized = false; });
}
Status FakeWindow::minimize() {
  return request("minimize", [](auto& s) { s.minimized = true; });
}
Status FakeWindow::maximize() {
  return request("maximize", [](auto& s) { s.maximized = true; });
}
Status FakeWindow::unmaximize() {
  return request("unmaximize", [](auto& s) { s.maximized = false; });
}
Status FakeWindow::set_always_on_top(bool on) {
  // The flag is part of the operation's name, as in "set_always_on_top(true)", so the two values
  // are logged and scripted to fail separately.
  return request("set_always_on_top(" + flag(on) + ")", [on](auto& s) { s.always_on_top = on; });
}
Status FakeWindow::set_position(int x, int y) {
  return request("set_position(" + std::to_string(x) + "," + std::to_string(y) + ")", [x, y](auto& s) {
    s.x = x;
    s.y = y;
  });
}
Status FakeWindow::set_ignore_cursor_events(bool ignore) {
  return request("set_ignore_cursor_events(" + flag(ignore) + ")", [ignore](auto& s) { s.ignore_cursor = ignore; });
}
// Nothing in the state changes, so the null `apply` is skipped and only the log line remains.
Status FakeWindow::start_dragging() { return request("start_dragging", nullptr); }

// Queries read the record directly on the calling thread instead of waiting for the GUI thread. A
// change posted from another thread therefore shows only after the queue has been drained. The
// method's own name is the key for a scripted failure.
#define VYR_FAKE_QUERY(name, field)                                          \
  Result<bool> FakeWindow::name() {                                          \
    std::lock_guard lock(mu_);                                               \
    if (destroyed_) return Err(kWindowGone);                                 \
    auto it = failing_.find(#name);                                          \
    if (it != failing_.end() && !it->second.empty()) return Err(it->second); \
    return st_.field;                                                        \
  }
VYR_FAKE_QUERY(is_visible, visible)
VYR_FAKE_QUERY(is_maximized, maximized)
VYR_FAKE_QUERY(is_minimized, minimized)
VYR_FAKE_QUERY(is_focused, focused)
#undef VYR_FAKE_QUERY

Result<std::string> FakeWindow::title() {
  std::lock_guard lock(mu_);
  if (destroyed_) return Err(kWindowGone);
  auto it = failing_.find("title");
  if (it != failing_.end() && !it->second.empty()) return Err(it->second);
  return st_.title;
}

std::optional<std::uint64_t> FakeWindow::native_handle() const {
  std::lock_guard lock(mu_);
  if (destroyed_) return std::nullopt;
  return st_.native_handle;
}

// Also works after destruction, giving the last state with `visible` false.
FakeWindowState FakeWindow::snapshot() const {
  std::lock_guard lock(mu_);
  return st_;
}

bool FakeWindow::destroyed() const {
  std::lock_guard lock(mu_);
  return destroyed_;
}

void FakeWindow::fail_operation(const std::string& op, std::string text) {
  std::lock_guard lock(mu_);
  failing_[op] = std::move(text);
}

// ---------------------------------------------------------------------------
// FakeShell

FakeShell::FakeShell() : gui_thread_(std::this_thread::get_id()) {}
FakeShell::~FakeShell() = default;

std::shared_ptr<Window> FakeShell::get_window(std::string_view label) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return nullptr;
  return it->second;
}

std::vector<std::string> FakeShell::window_labels() {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (auto& [k, v] : windows_) out.push_back(k);
  return out;
}

// Queues even when called on the GUI thread, so the work runs at a later drain. The notification
// wakes a wait() that sleeps on an empty queue.
Status FakeShell::post_to_gui(std::function<void()> work) {
  std::lock_guard lock(mu_);
  if (!accepting_) return Err(std::string(kSendFailed));
  queue_.push_back(std::move(work));
  cv_.notify_all();
  return {};
}

bool FakeShell::on_gui_thread() const { return std::this_thread::get_id() == gui_thread_; }

// Logged at once on the calling thread, not through the queue, so an event can be seen before
// window requests that were posted earlier.
Status FakeShell::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mu_);
  if (!accepting_) return Err(std::string(kSendFailed));
  if (emit_failure_) return Err(*emit_failure_);
  events_.push_back({std::string(event), std::move(payload_json), std::chrono::steady_clock::now()});
  return {};
}

Result<std::filesystem::path> FakeShell::app_data_dir() {
  std::lock_guard lock(mu_);
  if (!app_data_dir_) return Err("unknown path");
  return *app_data_dir_;
}

std::string FakeShell::package_version() const {
  std::lock_guard lock(mu_);
  return version_;
}

// The dialog is logged and answered when the queue is drained, not at the call. Answers are used
// up in the order scripted; with none left the callback gets nullopt, the same as a user's cancel.
void FakeShell::open_dialog(std::string kind, DialogRequest request, DialogCallback done) {
  auto work = [this, kind, request = std::move(request), done = std::move(done)]() mutable {
    std::optional<std::string> answer;
    {
      std::lock_guard lock(mu_);
      dialogs_.push_back({kind, request});
      if (!dialog_answers_.empty()) {
        answer = dialog_answers_.front();
        dialog_answers_.pop_front();
      }
    }
    // Called with the lock released, so the callback may use the shell again.
    if (done) done(std::move(answer));
  };
  // Dropped unsent when the loop no longer accepts work, as the real one.
  (void)post_to_gui(std::move(work));
}

void FakeShell::pick_folder(DialogRequest request, DialogCallback done) {
  open_dialog("pick_folder", std::move(request), std::move(done));
}
void FakeShell::save_file(DialogRequest request, DialogCallback done) {
  open_dialog("save_file", std::move(request), std::move(done));
}

// A window added under a label already in use takes its place in the table, without a Destroyed
// event for the earlier one.
std::shared_ptr<FakeWindow> FakeShell::add_window(const std::string& label, FakeWindowState st) {
  auto w = std::make_shared<FakeWindow>(*this, label, std::move(st));
  std::lock_guard lock(mu_);
  windows_[label] = w;
  return w;
}

std::shared_ptr<FakeWindow> FakeShell::add_window(const WindowConfig& cfg) {
  FakeWindowState st;
  st.visible = cfg.visible;
  st.always_on_top = cfg.always_on_top;
  st.title = cfg.title.value_or("");
  return add_window(cfg.label, st);
}

void FakeShell::set_app_data_dir(std::optional<std::filesystem::path> dir) {
  std::lock_guard lock(mu_);
  app_data_dir_ = std::move(dir);
}
void FakeShell::set_package_version(std::string v) {
  std::lock_guard lock(mu_);
  version_ = std::move(v);
}
// Turning this off refuses new posts and events; work already queued still runs at the next drain.
void FakeShell::set_accepting(bool accepting) {
  std::lock_guard lock(mu_);
  accepting_ = accepting;
}
void FakeShell::fail_emit(std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  emit_failure_ = std::move(text);
}
void FakeShell::script_dialog_answer(std::optional<std::string> path) {
  std::lock_guard lock(mu_);
  dialog_answers_.push_back(std::move(path));
}
// The hooks are read without a lock, so install them before other threads use the shell.
void FakeShell::install(Builder builder) { builder_ = std::move(builder); }

// Call it on the thread that built the shell, so that on_gui_thread() holds inside the work. Each
// item runs unlocked and may post more, which this same call also runs: one item that posts a
// second gives a result of 2.
size_t FakeShell::run_pending() {
  size_t n = 0;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) return n;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
    ++n;
  }
}

void FakeShell::raise_close(const std::shared_ptr<FakeWindow>& w) {
  CloseRequest req;
  if (builder_.on_window_event) {
    // The event points at a local request, so the hook's answer counts only until it returns.
    WindowEvent ev{WindowEvent::Kind::CloseRequested, w, &req};
    builder_.on_window_event(*this, ev);
  }
  if (!req.prevented()) destroy_window(w);
}

void FakeShell::destroy_window(const std::shared_ptr<FakeWindow>& w) {
  {
    std::lock_guard lock(w->mu_);
    // The first caller to set the flag goes on; a repeated destroy stops here, so the Destroyed
    // event is raised once per window.
    if (w->destroyed_) return;
    w->destroyed_ = true;
    w->st_.visible = false;
  }
  {
    std::lock_guard lock(mu_);
    auto it = windows_.find(w->label());
    // The label may by now belong to a newer window, which must stay in the table.
    if (it != windows_.end() && it->second == w) windows_.erase(it);
  }
  // By now the label is gone from the table, so the hook sees only the windows that remain, for
  // instance to decide whether this was the last.
  if (builder_.on_window_event) {
    WindowEvent ev{WindowEvent::Kind::Destroyed, w, nullptr};
    builder_.on_window_event(*this, ev);
  }
}

// Acts as the user's own close: the same hook as close(), but no "close" line in the request log.
// True means the hook kept the window; an unknown label gives false too.
bool FakeShell::user_close(const std::string& label) {
  std::shared_ptr<FakeWindow> w;
  {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    w = it->second;
  }
  CloseRequest req;
  if (builder_.on_window_event) {
    WindowEvent ev{WindowEvent::Kind::CloseRequested, w, &req};
    builder_.on_window_event(*this, ev);
  }
  if (!req.prevented()) destroy_window(w);
  return req.prevented();
}

// Runs the handler on the calling thread and returns at once, perhaps before the call is settled.
// The outcome is shared with the responder's sink, so it stays valid for a late answer even if the
// caller drops it. Its fields are written under the shell's lock.
std::shared_ptr<CallOutcome> FakeShell::invoke(std::string command, std::string payload_json, std::string window,
                                               Invocation::PayloadKind kind) {
  auto outcome = std::make_shared<CallOutcome>();
  Invocation inv;
  inv.command = command;
  inv.payload_kind = kind;
  inv.payload = std::move(payload_json);
  inv.window_label = std::move(window);
  inv.origin = "vyr://localhost";
  inv.responder = Responder(command, [this, outcome](bool ok, std::string text, std::string kind) {
    // Notified under the lock: once the waiter sees the outcome it may
    // destroy the shell, so nothing here may touch it after unlocking.
    std::lock_guard lock(mu_);
    ++outcome->settle_count;
    if (!outcome->settled) {
      outcome->settled = true;
      outcome->ok = ok;
      outcome->text = std::move(text);
      outcome->kind = std::move(kind);
    }
    cv_.notify_all();
  });
  bool known = builder_.invoke && builder_.invoke(*this, inv);
  // A handler that returns false has left `inv` untouched, so its responder can still reject. If a
  // handler returns true without moving the responder out, the responder's destructor rejects the
  // call when `inv` goes.
  if (!known) inv.responder.reject("Command " + command + " not found");
  return outcome;
}

// Drains the queue on each round, since the command may itself be waiting for GUI work. The limit
// is checked only between drains: a limit of 0 still runs what is queued once and can return true,
// and a slow work item can overrun it.
bool FakeShell::wait(const std::shared_ptr<CallOutcome>& outcome, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    run_pending();
    std::unique_lock lock(mu_);
    if (outcome->settled) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Sleeps until the call settles or new work arrives, at most 5 ms before the deadline is
    // looked at again.
    cv_.wait_for(lock, std::chrono::milliseconds(5), [&] { return outcome->settled || !queue_.empty(); });
  }
}

CallOutcome FakeShell::call(std::string command, std::string payload_json, std::string window,
                            std::chrono::milliseconds limit) {
  auto o = invoke(std::move(command), std::move(payload_json), std::move(window));
  wait(o, limit);
  run_pending();  // let window requests posted by the command run
  // After a timeout a worker may still settle the call, so the copy is made under the lock the
  // sink writes under.
  std::lock_guard lock(mu_);
  return *o;
}

void FakeShell::record(std::string line) {
  std::lock_guard lock(mu_);
  requests_.push_back(std::move(line));
}

std::vector<std::string> FakeShell::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}
void FakeShell::clear_requests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}
std::vector<EmittedEvent> FakeShell::events() const {
  std::lock_guard lock(mu_);
  return events_;
}
void FakeShell::clear_events() {
  std::lock_guard lock(mu_);
  events_.clear();
}
std::vector<DialogRecord> FakeShell::dialogs() const {
  std::lock_guard lock(mu_);
  return dialogs_;
}

// ---------------------------------------------------------------------------
// FakeBackend

Result<int> FakeBackend::run(Builder builder, const AppContext& ctx) {
  run_thread = std::this_thread::get_id();
  // A copy is kept for the test to inspect, since the builder itself is moved into the shell
  // below.
  received = builder;
  context = ctx;
  if (fail_run) return Err(*fail_run);
  // Built here so that the thread calling run() becomes the GUI thread.
  shell = std::make_shared<FakeShell>();
  shell->install(std::move(builder));
  // The windows come before the setup hook, which may look them up.
  for (const auto& w : ctx.config.windows) shell->add_window(w);
  if (shell->builder().setup) {
    auto st = shell->builder().setup(*shell);
    if (!st) return Err("Failed to setup app: " + st.error());
  }
  // Work posted during setup stays queued until `loop` drains it; without a `loop` the run ends at
  // once with exit code 0.
  return loop ? loop(*shell) : 0;
}

}  // namespace vyr::shell::testing
