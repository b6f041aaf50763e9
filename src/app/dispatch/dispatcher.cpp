#include "app/dispatch/dispatcher.hpp"

#include <atomic>
#include <exception>
#include <stdexcept>
#include <utility>

#include <boost/asio/defer.hpp>
#include <boost/version.hpp>

namespace vyr::app {

namespace asio = boost::asio;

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

// Calls wait on a lock-free stack until the pool's drain task takes them.
// The head is empty (no drain: the next push starts one), a list of calls,
// or `draining()` (a drain is running and looks again before it ends, so a
// burst of calls from the GUI thread costs one wake-up, not one per call).
struct Dispatcher::Queue {
  struct Node {
    const Command* command;
    shell::Shell* shell;
    shell::Invocation inv;
    Node* next = nullptr;
  };
  std::atomic<Node*> head{nullptr};

  static Node* draining() {
    static Node mark{};
    return &mark;
  }
  static bool end(const Node* n) { return n == nullptr || n == draining(); }

  ~Queue() { drop(take(nullptr)); }

  // True when no drain was running or on its way: the caller starts one.
  bool push(Node* n) {
    Node* old = head.load(std::memory_order_relaxed);
    do {
      n->next = old;
    } while (!head.compare_exchange_weak(old, n, std::memory_order_release, std::memory_order_relaxed));
    return old == nullptr;
  }

  // Everything queued, oldest first; the head is left as `leave`.
  Node* take(Node* leave) {
    Node* n = head.exchange(leave, std::memory_order_acquire);
    Node* fifo = nullptr;
    while (!end(n)) {
      Node* next = n->next;
      n->next = fifo;
      fifo = n;
      n = next;
    }
    return fifo;
  }

  // The drain's last look: true when nothing came in and the drain may end.
  bool finish() {
    Node* expected = draining();
    return head.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
  }

  // Unstarted calls: each is answered by its responder's release.
  static void drop(Node* n) {
    while (n) {
      Node* next = n->next;
      delete n;
      n = next;
    }
  }
};

namespace {

using Node = Dispatcher::Queue::Node;

// Starts one call on this worker at once and runs it to its first
// suspension (a quick command to its end), as co_spawn does but without
// co_spawn's opening post, which would send the call through the pool's
// shared queue a second time and move its frames to another worker to be
// freed there, across allocator arenas. A call that suspends resumes on the
// pool like any task.
void start_here(Node& call, rt::Runtime& runtime) {
  rt::Task<void> task = run_invocation(*call.command, *call.shell, runtime, std::move(call.inv));
#if BOOST_VERSION == 107400
  try {
    asio::detail::awaitable_handler<asio::any_io_executor, void>(std::move(task),
                                                                 asio::any_io_executor(runtime.executor()))
        .launch();
  } catch (...) {
    // run_invocation answers every failure itself; nothing is left to do.
  }
#else
  asio::co_spawn(runtime.executor(), std::move(task), asio::detached);
#endif
}

// One call as a job of the pool: every call has its own, so calls run
// concurrently and none waits for another's body. A job the pool drops
// unrun (it has shut down) drops its call, answered by the responder's
// release.
class CallJob {
 public:
  CallJob(Node* call, rt::Runtime* runtime) : call_(call), runtime_(runtime) {}
  CallJob(CallJob&& o) noexcept : call_(std::exchange(o.call_, nullptr)), runtime_(o.runtime_) {}
  CallJob& operator=(CallJob&&) = delete;
  ~CallJob() { delete call_; }
  void operator()() {
    Node* call = std::exchange(call_, nullptr);
    start_here(*call, *runtime_);
    delete call;
  }

 private:
  Node* call_;
  rt::Runtime* runtime_;
};

// The pool's drain job: hands every queued call to a job of its own and
// then looks again, after those calls, until the stack stays empty. It runs
// no command code itself, so a slow command never holds back the calls
// behind it. Its jobs and its next look are deferred: they wait on this
// worker's own queue and reach the pool's shared queue at once, under one
// lock, when this job returns (asio's post would send each one through the
// shared queue and wake a worker per call). A drain the pool drops unrun
// (it has shut down) drops the queued calls and leaves the queue empty, so
// that the next push tries again.
class DrainJob {
 public:
  DrainJob(std::shared_ptr<Dispatcher::Queue> q, rt::Runtime* runtime) : q_(std::move(q)), runtime_(runtime) {}
  DrainJob(DrainJob&& o) noexcept = default;
  DrainJob& operator=(DrainJob&&) = delete;
  ~DrainJob() {
    if (q_) Dispatcher::Queue::drop(q_->take(nullptr));
  }
  void operator()() {
    std::shared_ptr<Dispatcher::Queue> q = std::move(q_);
    Node* n;
    while (!(n = q->take(Dispatcher::Queue::draining()))) {
      if (q->finish()) return;
    }
    auto ex = runtime_->executor();
    while (n) {
      Node* next = std::exchange(n->next, nullptr);
      asio::defer(ex, CallJob(n, runtime_));
      n = next;
    }
    asio::defer(ex, DrainJob(std::move(q), runtime_));
  }

 private:
  std::shared_ptr<Dispatcher::Queue> q_;
  rt::Runtime* runtime_;
};

}  // namespace

Dispatcher::Dispatcher(const CommandTable& table, rt::Runtime& runtime)
    : table_(table), rt_(runtime), queue_(std::make_shared<Queue>()) {}

bool Dispatcher::dispatch(shell::Shell& shell, shell::Invocation& inv) {
  const Command* cmd = table_.find(inv.command);
  if (!cmd) return false;
  // One wake-up for the calls queued until a worker drains them.
  if (queue_->push(new Queue::Node{cmd, &shell, std::move(inv)})) rt_.post(DrainJob(queue_, &rt_));
  return true;
}

}  // namespace vyr::app
