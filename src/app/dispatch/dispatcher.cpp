#include "app/dispatch/dispatcher.hpp"

#include <exception>
#include <mutex>
#include <utility>
#include <vector>
#include <stdexcept>

namespace vyr::app {

namespace asio = boost::asio;

namespace detail {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause) {
  std::string m = "invalid args `";
  m.append(key).append("` for command `").append(command).append("`: ").append(cause);
  return m;
}

std::string state_not_managed(std::string_view key, std::string_view command) {
  std::string m = "state not managed for field `";
  m.append(key).append("` on command `").append(command).append(
      "`. You must call `.manage()` before using this command");
  return m;
}

namespace {
// The calling window after it has gone: every request fails, so a command
// that holds it never touches a dangling window.
class GoneWindow final : public shell::Window {
 public:
  explicit GoneWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  shell::Status show() override { return gone(); }
  shell::Status hide() override { return gone(); }
  shell::Status close() override { return gone(); }
  shell::Status destroy() override { return gone(); }
  shell::Status set_focus() override { return gone(); }
  shell::Status unminimize() override { return gone(); }
  shell::Status minimize() override { return gone(); }
  shell::Status maximize() override { return gone(); }
  shell::Status unmaximize() override { return gone(); }
  shell::Status set_always_on_top(bool) override { return gone(); }
  shell::Status set_position(int, int) override { return gone(); }
  shell::Status set_ignore_cursor_events(bool) override { return gone(); }
  shell::Status start_dragging() override { return gone(); }
  shell::Result<bool> is_visible() override { return gone(); }
  shell::Result<bool> is_maximized() override { return gone(); }
  shell::Result<bool> is_minimized() override { return gone(); }
  shell::Result<bool> is_focused() override { return gone(); }
  shell::Result<std::string> title() override { return gone(); }

 private:
  shell::Err gone() const { return shell::Err("window not found"); }
  std::string label_;
};
}  // namespace

std::shared_ptr<shell::Window> calling_window(shell::Shell& shell, const std::string& label) {
  if (auto w = shell.get_window(label)) return w;
  return std::make_shared<GoneWindow>(label);
}

}  // namespace detail

rt::Task<void> run_invocation(const Command& command, shell::Shell& shell, rt::Runtime& runtime,
                              shell::Invocation inv) {
  shell::Responder responder = std::move(inv.responder);
  std::string failure;
  try {
    json::Value payload;
    std::string payload_error;
    const bool bytes = inv.payload_kind == shell::Invocation::PayloadKind::Bytes;
    if (!bytes && !inv.payload.empty()) {
      auto parsed = json::parse(inv.payload);
      if (parsed)
        payload = std::move(parsed).value();
      else
        payload_error = parsed.error().display();
    }
    CallInfo info{shell, runtime, std::move(inv.command), std::move(inv.window_label)};
    detail::DecodeContext cx{info, payload, bytes, payload_error.empty() ? nullptr : &payload_error};
    Reply reply = co_await command.run(cx);
    if (reply.ok())
      responder.resolve(std::move(reply).take());
    else
      responder.reject(std::move(reply).take());
    co_return;
  } catch (const std::exception& e) {
    failure = "command " + command.name + " failed: " + e.what();
  } catch (...) {
    failure = "command " + command.name + " failed";
  }
  responder.reject(std::move(failure));
}

struct Dispatcher::Queue {
  struct Call {
    const Command* command;
    shell::Shell* shell;
    shell::Invocation inv;
  };
  std::mutex mu;
  std::vector<Call> calls;
  bool drain_posted = false;

  std::vector<Call> take() {
    std::lock_guard lock(mu);
    drain_posted = false;
    return std::exchange(calls, {});
  }
};

namespace {

// Held by a drain task for the queue it was started for. A drain that never
// starts (the runtime has shut down and drops the task) drops the queued
// calls, each answered by its responder's release.
class DrainTicket {
 public:
  explicit DrainTicket(std::shared_ptr<Dispatcher::Queue> q) : q_(std::move(q)) {}
  DrainTicket(DrainTicket&& o) noexcept : q_(std::move(o.q_)), started_(o.started_) {}
  DrainTicket& operator=(DrainTicket&&) = delete;
  ~DrainTicket() {
    if (q_ && !started_) (void)q_->take();
  }
  Dispatcher::Queue& start() {
    started_ = true;
    return *q_;
  }

 private:
  std::shared_ptr<Dispatcher::Queue> q_;
  bool started_ = false;
};

rt::Task<void> drain(DrainTicket ticket, rt::Runtime* runtime) {
  std::vector<Dispatcher::Queue::Call> calls = ticket.start().take();
  // Started as this worker's continuations: they queue without waking
  // anyone, and the pool wakes idle workers one at a time while queued work
  // remains, so the burst spreads over the pool with a few wake-ups.
  auto ex = asio::prefer(runtime->executor(), asio::execution::relationship.continuation);
  for (auto& c : calls)
    asio::co_spawn(ex, run_invocation(*c.command, *c.shell, *runtime, std::move(c.inv)), asio::detached);
  co_return;
}

}  // namespace

Dispatcher::Dispatcher(const CommandTable& table, rt::Runtime& runtime)
    : table_(table), rt_(runtime), queue_(std::make_shared<Queue>()) {}

bool Dispatcher::dispatch(shell::Shell& shell, shell::Invocation& inv) {
  const Command* cmd = table_.find(inv.command);
  if (!cmd) return false;
  bool post = false;
  {
    std::lock_guard lock(queue_->mu);
    queue_->calls.push_back({cmd, &shell, std::move(inv)});
    post = !std::exchange(queue_->drain_posted, true);
  }
  // One wake-up for the calls queued until a worker drains them.
  if (post) rt_.spawn(drain(DrainTicket(queue_), &rt_));
  return true;
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& [k, v] : commands_) out.push_back(k);
  return out;
}

void CommandTable::insert(Command c) {
  // Two modules claiming one name is a build mistake; fail start-up loudly
  // rather than let one silently replace the other.
  if (commands_.contains(c.name)) throw std::logic_error("command registered twice: " + c.name);
  std::string key = c.name;
  commands_.emplace(std::move(key), std::move(c));
}

}  // namespace vyr::app
