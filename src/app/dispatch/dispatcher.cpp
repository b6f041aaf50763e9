#include "app/dispatch/dispatcher.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <exception>
#include <stdexcept>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/version.hpp>

namespace vyr::app {

using shell::CallInfo;
using shell::Command;
using shell::CommandTable;
using shell::Reply;
namespace detail = shell::detail;

namespace asio = boost::asio;

namespace {

// A payload at least this large is let go as soon as it has been parsed: the
// parsed value holds its content from then on, and a second copy of a large
// payload should not live as long as the call.
constexpr std::size_t kLargePayload = 64 * 1024;

// The call on `inv`, which its owner keeps until the task ends; settles it
// exactly once.
rt::Task<void> settle_invocation(const Command& command, shell::Shell& shell, rt::Runtime& runtime,
                                 shell::Invocation& inv) {
  shell::Responder& responder = inv.responder;
  std::string failure;
  std::size_t call_bytes = inv.payload.size();
  try {
    json::Value payload;
    std::string payload_error;
    const bool bytes = inv.payload_kind == shell::Invocation::PayloadKind::Bytes;
    if (!bytes && !inv.payload.empty()) {
      auto parsed = json::parse(inv.payload);
      if (parsed) payload = std::move(parsed).value();
      else payload_error = parsed.error().display();
      if (inv.payload.capacity() >= kLargePayload) std::string().swap(inv.payload);
    }
    // The names are copied, not moved: what the calling thread allocated
    // goes back to it with the invocation (see Queue::spent).
    CallInfo info{shell, runtime, inv.command, inv.window_label};
    // The command takes its string arguments out of the parsed payload and
    // lets the rest go before its body runs.
    detail::DecodeContext cx{info, payload, bytes, payload_error.empty() ? nullptr : &payload_error, &payload};
    Reply reply = co_await command.run(cx);
    const bool as_string = reply.is_string();
    std::string text = std::move(reply).take();
    call_bytes = std::max(call_bytes, text.size());
    if (!reply.ok()) responder.reject(std::move(text), reply.kind());
    else if (!as_string) responder.resolve(std::move(text));
    else if (responder.takes_strings()) responder.resolve_string(std::move(text));
    else responder.resolve(json::write_compact(text));
  } catch (const std::exception& e) {
    failure = "command " + command.name + " failed: " + e.what();
  } catch (...) {
    failure = "command " + command.name + " failed";
  }
  if (!failure.empty()) responder.reject(std::move(failure));
  // Asked for once the call's own copies (payload, arguments, reply) are
  // gone; the trim waits for the frees that follow on other threads.
  runtime.release_memory_after(call_bytes);
}

}  // namespace

rt::Task<void> run_invocation(const Command& command, shell::Shell& shell, rt::Runtime& runtime,
                              shell::Invocation inv) {
  co_await settle_invocation(command, shell, runtime, inv);
}

// The way of a call from the dispatching thread to the pool, with no point
// that the dispatching thread and the workers, or the workers among
// themselves, take turns at per call:
//
// - Calls wait on a lock-free stack (`head`) until a runner takes them. The
//   head is empty (no runner looks: the next push posts one), a list of
//   calls, or `draining()` (a runner looks again before it ends), so a burst
//   of calls costs one wake-up, not one per call.
// - Runners take the calls one at a time from the ready list and start each
//   as a task of its own. There are never more helpers than workers, so a
//   burst wakes at most one thread per worker (a job per call woke the pool
//   once per call and had its threads queue at its lock), and no runner
//   starts a body while it is the only one to look for the calls behind it:
//   a slow body never holds back another call while a worker is free.
// - A call's invocation (its node, payload text and responder, all made on
//   the dispatching thread) goes back to that thread to be freed, through the
//   lock-free `spent` stack: freed on a worker, each of them took the lock of
//   the dispatching thread's allocator arena, against that thread and the
//   other workers.
struct Dispatcher::Queue {
  struct Node {
    const Command* command;
    shell::Shell* shell;
    shell::Invocation inv;
    Node* next = nullptr;
  };

  explicit Queue(unsigned workers) : max_runners(std::max(1u, workers)) {}
  ~Queue() {
    drop(take(nullptr));
    drop(ready_head);
    free_spent();
  }

  // --- waiting calls, pushed by the dispatching thread
  std::atomic<Node*> head{nullptr};

  static Node* draining() {
    static Node mark{};
    return &mark;
  }
  static bool end(const Node* n) { return n == nullptr || n == draining(); }

  // True when no runner was looking: the caller posts one.
  bool push(Node* n) {
    Node* old = head.load(std::memory_order_relaxed);
    do {
      n->next = old;
    } while (!head.compare_exchange_weak(old, n, std::memory_order_release, std::memory_order_relaxed));
    return old == nullptr;
  }

  // Everything waiting, oldest first; the head is left as `leave`.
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

  // Stops looking: true when nothing came in, and the next push posts a runner.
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

  // --- calls taken by a runner, not started yet (workers only)
  std::mutex mu;
  Node* ready_head = nullptr;
  Node* ready_tail = nullptr;
  unsigned runners = 0;  // runners posted or running
  const unsigned max_runners;

  void append_ready(Node* fifo) {
    if (!fifo) return;
    if (ready_tail) ready_tail->next = fifo;
    else ready_head = fifo;
    while (fifo->next) fifo = fifo->next;
    ready_tail = fifo;
  }

  // What came in, with the head left as `draining()`; or nothing, with the
  // head left empty, so that the next push posts a runner.
  Node* take_or_stop() {
    for (;;) {
      if (Node* fifo = take(draining())) return fifo;
      if (finish()) return nullptr;
    }
  }

  // The next call for a runner, or nullptr when there is none and the
  // runner has signed off. `helper` is set when another runner should be
  // posted for the calls left behind this one.
  Node* next_call(bool& helper) {
    std::lock_guard lock(mu);
    helper = false;
    if (!ready_head) append_ready(take_or_stop());
    if (!ready_head) {
      --runners;
      return nullptr;
    }
    Node* n = ready_head;
    ready_head = n->next;
    if (!ready_head) ready_tail = nullptr;
    n->next = nullptr;
    // Its body may be slow: before it runs, the calls behind it get a
    // runner of their own, or the next push posts one.
    if (!ready_head) append_ready(take_or_stop());
    if (ready_head && runners < max_runners) {
      ++runners;
      helper = true;
    }
    return n;
  }

  // A runner dropped unrun: the pool has shut down, so the calls that wait
  // are dropped too, answered by their responders' release.
  void runner_dropped() {
    Node* unstarted;
    {
      std::lock_guard lock(mu);
      --runners;
      unstarted = ready_head;
      ready_head = ready_tail = nullptr;
    }
    drop(unstarted);
    drop(take(nullptr));
  }

  // --- invocations of ended calls, back to the dispatching thread
  std::atomic<Node*> spent{nullptr};

  void give_back(Node* n) {
    Node* old = spent.load(std::memory_order_relaxed);
    do {
      n->next = old;
    } while (!spent.compare_exchange_weak(old, n, std::memory_order_release, std::memory_order_relaxed));
  }

  // On the dispatching thread.
  void free_spent() {
    if (!spent.load(std::memory_order_relaxed)) return;
    drop(spent.exchange(nullptr, std::memory_order_acquire));
  }
};

namespace {

using Node = Dispatcher::Queue::Node;

// The task of one queued call: settles it, then hands its node back to the
// dispatching thread (also when the task is dropped unfinished at shutdown,
// from the frame's destruction).
class Spent {
 public:
  Spent(std::shared_ptr<Dispatcher::Queue> q, Node* n) : q_(std::move(q)), n_(n) {}
  Spent(Spent&& o) noexcept : q_(std::move(o.q_)), n_(std::exchange(o.n_, nullptr)) {}
  Spent& operator=(Spent&&) = delete;
  ~Spent() {
    if (n_) q_->give_back(n_);
  }
  Node& node() const { return *n_; }

 private:
  std::shared_ptr<Dispatcher::Queue> q_;
  Node* n_;
};

rt::Task<void> run_queued(Spent call, rt::Runtime& runtime) {
  Node& n = call.node();
  co_await settle_invocation(*n.command, *n.shell, runtime, n.inv);
}

// Starts one call on this worker at once and runs it to its first
// suspension (a quick command to its end), as co_spawn does but without
// co_spawn's opening post, which would send the call through the pool's
// shared queue a second time. A call that suspends resumes on the pool like
// any task.
void start_here(Spent call, rt::Runtime& runtime) {
  rt::Task<void> task = run_queued(std::move(call), runtime);
#if BOOST_VERSION == 107400
  try {
    asio::detail::awaitable_handler<asio::any_io_executor, void>(std::move(task),
                                                                 asio::any_io_executor(runtime.executor()))
        .launch();
  } catch (...) {
    // settle_invocation answers every failure itself; nothing is left to do.
  }
#else
  asio::co_spawn(runtime.executor(), std::move(task), asio::detached);
#endif
}

// A job of the pool that starts queued calls, one at a time, until none is
// left. After a few it goes to the back of the pool's queue, so that what
// else waits there (calls resuming, timers) is not held up by a long burst.
// A runner the pool drops unrun (it has shut down) signs off; the calls it
// would have started are dropped with the queue, answered by their
// responders' release.
class Runner {
 public:
  static constexpr int kCallsPerTurn = 64;

  Runner(std::shared_ptr<Dispatcher::Queue> q, rt::Runtime* runtime) : q_(std::move(q)), runtime_(runtime) {}
  Runner(Runner&& o) noexcept = default;
  Runner& operator=(Runner&&) = delete;
  ~Runner() {
    if (q_) q_->runner_dropped();
  }
  void operator()() {
    std::shared_ptr<Dispatcher::Queue> q = std::move(q_);
    for (int i = 0; i < kCallsPerTurn; ++i) {
      bool helper = false;
      Node* n = q->next_call(helper);
      if (!n) return;
      if (helper) asio::post(runtime_->executor(), Runner(q, runtime_));
      start_here(Spent(q, n), *runtime_);
    }
    asio::post(runtime_->executor(), Runner(std::move(q), runtime_));
  }

 private:
  std::shared_ptr<Dispatcher::Queue> q_;
  rt::Runtime* runtime_;
};

}  // namespace

Dispatcher::Dispatcher(const CommandTable& table, rt::Runtime& runtime)
    : table_(table), rt_(runtime), queue_(std::make_shared<Queue>(runtime.worker_count())) {}

bool Dispatcher::dispatch(shell::Shell& shell, shell::Invocation& inv) {
  const Command* cmd = table_.find(inv.command);
  if (!cmd) return false;
  queue_->free_spent();
  if (queue_->push(new Queue::Node{cmd, &shell, std::move(inv)})) {
    {
      std::lock_guard lock(queue_->mu);
      ++queue_->runners;
    }
    rt_.post(Runner(queue_, &rt_));
  }
  return true;
}

}  // namespace vyr::app
