#include "app/dispatch/dispatcher.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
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
//   other workers. A runner hands back the calls that ended while it ran
//   them together at the end of its turn, and they hold no share of the
//   queue: a push and a count per call were two cache lines every worker
//   wrote. Only a call that goes on after its runner moved on (it suspended)
//   takes a share and hands itself back.
namespace {
// A moment's pause in a loop that waits for another core.
inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}
}  // namespace

struct Dispatcher::Queue {
  struct Node {
    Node() = default;
    Node(const Command* c, shell::Shell* sh, shell::Invocation i) : command(c), shell(sh), inv(std::move(i)) {}

    const Command* command = nullptr;
    shell::Shell* shell = nullptr;
    shell::Invocation inv;
    Node* next = nullptr;
    // Who hands the node back: the runner or the call, whichever is done
    // second (see Runner::settle_turn).
    enum Turn : int { Running, Ended, Left };
    std::atomic<int> turn{Running};
    std::shared_ptr<Queue> keep;  // set when the runner left the call running
  };

  // The parts of the queue that different threads write each sit on a
  // cache line of their own: the dispatching thread's pushes, the workers'
  // lock and ready list, the runner count, the handed-back stack. Sharing
  // one, each push stole the line from the worker holding the lock.
  static constexpr std::size_t kLine = 64;

  explicit Queue(unsigned workers) : max_runners(std::max(1u, workers)) {}
  ~Queue() {
    drop(take(nullptr));
    drop(ready_head);
    drop(spent.exchange(nullptr, std::memory_order_acquire));
    drop(spent_kept);
  }

  // --- waiting calls, pushed by the dispatching thread
  alignas(kLine) std::atomic<Node*> head{nullptr};

  static Node* draining() {
    static Node mark{};
    return &mark;
  }
  static bool end(const Node* n) { return n == nullptr || n == draining(); }

  // What the head was: nullptr when no runner was looking (the caller
  // posts one), a call when the one before is still waiting for a runner.
  Node* push(Node* n) {
    Node* old = head.load(std::memory_order_relaxed);
    do {
      n->next = old;
    } while (!head.compare_exchange_weak(old, n, std::memory_order_release, std::memory_order_relaxed));
    return old;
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
  // The workers' lock. It is held for moments only (a pop, or putting what
  // came in in order), so a worker that finds it taken tries again for a
  // while before it sleeps: asleep, it waited for a wake-up far longer than
  // for the lock, once per call of a burst.
  struct Lock {
    static constexpr int kTries = 256;
    std::mutex m;
    void lock() {
      for (int i = 0; i < kTries; ++i) {
        if (m.try_lock()) return;
        pause();
      }
      m.lock();
    }
    void unlock() { m.unlock(); }
  };
  alignas(kLine) Lock mu;
  Node* ready_head = nullptr;
  Node* ready_tail = nullptr;
  std::atomic<bool> lingering{false};  // a runner waits a moment for more calls
  // Runners posted or running. Atomic so that the dispatching thread posts
  // one without taking `mu`, the workers' lock.
  alignas(kLine) std::atomic<unsigned> runners{0};
  const unsigned max_runners;

  // How long a runner whose queue ran dry waits for the next call before it
  // signs off. The calls of a burst come well within it, and are taken
  // without the post and wake-up of a fresh runner (a futex call on the
  // dispatching thread, and a worker's sleep and wake-up, per gap in the
  // burst).
  static constexpr std::chrono::microseconds kLinger{20};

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
  //
  // A runner that finds nothing waits a moment (kLinger) with the head left
  // as `draining()`, then looks a last time. One runner waits at a time;
  // while it does, the others leave the head to it and sign off at once
  // (more of them reading the head slowed every push of the dispatching
  // thread). `lingering` is read and set under `mu` and cleared before the
  // waiting runner's last look, so a runner that sees it set knows that
  // look is still to come.
  Node* next_call(bool& helper) {
    helper = false;
    for (bool last_look = false;; last_look = true) {
      {
        std::lock_guard lock(mu);
        if (!ready_head) append_ready(last_look ? take_or_stop() : take(draining()));
        if (ready_head) return pop_ready(helper);
        if (last_look || lingering.exchange(true, std::memory_order_relaxed)) {
          runners.fetch_sub(1, std::memory_order_relaxed);
          return nullptr;
        }
      }
      linger();
      lingering.store(false, std::memory_order_relaxed);
    }
  }

  // Until a call comes or kLinger is over; reads the head only, so the
  // dispatching thread's pushes are not slowed by it.
  void linger() const {
    const auto until = std::chrono::steady_clock::now() + kLinger;
    for (;;) {
      for (int i = 0; i < 64; ++i) {
        if (head.load(std::memory_order_relaxed) != draining()) return;
        pause();
      }
      if (std::chrono::steady_clock::now() >= until) return;
    }
  }

  // Counts one more runner unless there are as many as workers.
  bool add_runner() {
    unsigned r = runners.load(std::memory_order_relaxed);
    while (r < max_runners && !runners.compare_exchange_weak(r, r + 1, std::memory_order_relaxed)) {
    }
    return r < max_runners;
  }

  // Under `mu`, with a call ready.
  Node* pop_ready(bool& helper) {
    Node* n = ready_head;
    ready_head = n->next;
    if (!ready_head) ready_tail = nullptr;
    n->next = nullptr;
    // Its body may be slow: before it runs, the calls behind it get a
    // runner of their own, or a waiting runner looks for them, or the next
    // push posts one.
    if (!ready_head) append_ready(lingering.load(std::memory_order_relaxed) ? take(draining()) : take_or_stop());
    if (ready_head) helper = add_runner();
    return n;
  }

  // A runner dropped unrun: the pool has shut down, so the calls that wait
  // are dropped too, answered by their responders' release.
  void runner_dropped() {
    Node* unstarted;
    {
      std::lock_guard lock(mu);
      runners.fetch_sub(1, std::memory_order_relaxed);
      unstarted = ready_head;
      ready_head = ready_tail = nullptr;
    }
    drop(unstarted);
    drop(take(nullptr));
  }

  // --- invocations of ended calls, back to the dispatching thread
  alignas(kLine) std::atomic<Node*> spent{nullptr};

  // `first`..`last` linked through `next`.
  void give_back(Node* first, Node* last) {
    Node* old = spent.load(std::memory_order_relaxed);
    do {
      last->next = old;
    } while (!spent.compare_exchange_weak(old, first, std::memory_order_release, std::memory_order_relaxed));
  }

  // On the dispatching thread, once per call: frees at most kFreedPerCall
  // invocations. Freed a turn's worth at once, they overflowed the
  // allocator's per-thread cache and each went the slow way through its
  // bins; a few per call are taken up by the call's own allocations. Twice
  // as many as come in, so the ones kept back are soon gone.
  static constexpr int kFreedPerCall = 2;
  void free_spent() {
    // Another thread dispatching at the same moment leaves it to this one.
    if (freeing.test_and_set(std::memory_order_acquire)) return;
    for (int i = 0; i < kFreedPerCall; ++i) {
      if (!spent_kept) {
        if (!spent.load(std::memory_order_relaxed)) break;
        spent_kept = spent.exchange(nullptr, std::memory_order_acquire);
      }
      Node* n = spent_kept;
      spent_kept = n->next;
      delete n;
    }
    freeing.clear(std::memory_order_release);
  }
  Node* spent_kept = nullptr;  // handed back, not freed yet; under `freeing`
  std::atomic_flag freeing = ATOMIC_FLAG_INIT;
};

namespace {

using Node = Dispatcher::Queue::Node;

// The task of one queued call: settles it, then marks its node ended (also
// when the task is dropped unfinished at shutdown, from the frame's
// destruction). When its runner has moved on, the call hands the node back
// to the dispatching thread itself, through the share of the queue the
// runner left it.
class Spent {
 public:
  explicit Spent(Node* n) : n_(n) {}
  Spent(Spent&& o) noexcept : n_(std::exchange(o.n_, nullptr)) {}
  Spent& operator=(Spent&&) = delete;
  ~Spent() {
    if (!n_ || n_->turn.exchange(Node::Ended, std::memory_order_acq_rel) != Node::Left) return;
    // The dispatching thread may free the node once it is handed back.
    std::shared_ptr<Dispatcher::Queue> q = std::move(n_->keep);
    q->give_back(n_, n_);
  }
  Node& node() const { return *n_; }

 private:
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
    Ended ended;
    for (int i = 0; i < kCallsPerTurn; ++i) {
      bool helper = false;
      Node* n = q->next_call(helper);
      if (!n) {
        ended.give_back(*q);
        return;
      }
      if (helper) asio::post(runtime_->executor(), Runner(q, runtime_));
      start_here(Spent(n), *runtime_);
      settle_turn(n, q, ended);
    }
    ended.give_back(*q);
    asio::post(runtime_->executor(), Runner(std::move(q), runtime_));
  }

 private:
  // The nodes of the calls that ended in this turn, oldest last.
  struct Ended {
    Node* first = nullptr;
    Node* last = nullptr;
    void add(Node* n) {
      n->next = first;
      first = n;
      if (!last) last = n;
    }
    void give_back(Dispatcher::Queue& q) {
      if (first) q.give_back(first, last);
      first = last = nullptr;
    }
  };

  // After start_here: a call that has ended is handed back with the turn's;
  // one that goes on gets a share of the queue and hands itself back. The
  // share is set before the turn says Left, and the call reads it only
  // after it has seen Left.
  static void settle_turn(Node* n, const std::shared_ptr<Dispatcher::Queue>& q, Ended& ended) {
    if (n->turn.load(std::memory_order_acquire) != Node::Ended) {
      n->keep = q;
      if (n->turn.exchange(Node::Left, std::memory_order_acq_rel) != Node::Ended) return;
      n->keep.reset();
    }
    ended.add(n);
  }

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
  Queue::Node* before = queue_->push(new Queue::Node(cmd, &shell, std::move(inv)));
  if (!before) {
    queue_->runners.fetch_add(1, std::memory_order_relaxed);
    rt_.post(Runner(queue_, &rt_));
  } else if (before != Queue::draining() && queue_->add_runner()) {
    // The call before this one has not been taken yet: the runners are
    // behind, most often at the start of a burst, while the first of them
    // is still waking. Every worker is woken here at once, not each by the
    // runner before it once that one runs: a worker of an idle pool takes
    // tens of microseconds to wake, and one after the other that was most
    // of a short burst on four threads.
    rt_.post(Runner(queue_, &rt_));
  }
  return true;
}

}  // namespace vyr::app
