#include "app/dispatch/dispatcher.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <exception>
#include <stdexcept>
#include <thread>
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
// - Calls wait in a queue in arrival order (`tail`), which the pushing
//   thread links without a lock. Its tail is marked when no runner looks:
//   the next push posts one, so a burst of calls costs a wake-up per worker
//   at most, not one per call.
// - Runners take the calls one at a time, oldest first, and start each as a
//   task of its own. There are never more runners than workers, so a burst
//   wakes at most one thread per worker (a job per call woke the pool once
//   per call and had its threads queue at its lock).
//   No runner starts a body while it is the last one to look for the calls
//   behind it: a slow body never holds back another call while a worker is
//   free.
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
  // What the waiting calls are linked by, in the order they came.
  struct Link {
    std::atomic<Link*> queued{nullptr};
  };
  struct Node : Link {
    Node(const Command* c, shell::Shell* sh, shell::Invocation i) : command(c), shell(sh), inv(std::move(i)) {}

    const Command* command = nullptr;
    shell::Shell* shell = nullptr;
    shell::Invocation inv;
    Node* next = nullptr;  // in the lists of ended calls (Runner::Ended, `spent`)
    // Who hands the node back: the runner or the call, whichever is done
    // second (see Runner::settle_turn).
    enum Turn : int { Running, Ended, Left };
    std::atomic<int> turn{Running};
    std::shared_ptr<Queue> keep;  // set when the runner left the call running
  };

  // The parts of the queue that different threads write each sit on a
  // cache line of their own: the dispatching thread's pushes, the workers'
  // lock and front, the empty queue's link, the runner count, the
  // handed-back stack. Sharing one, each push stole the line from the
  // worker holding the lock.
  static constexpr std::size_t kLine = 64;

  explicit Queue(unsigned workers)
      : tail(reinterpret_cast<std::uintptr_t>(&stub) | kNoRunner), max_runners(std::max(1u, workers)) {}
  ~Queue() {
    for (Link* l = front; l;) {
      Link* next = l->queued.load(std::memory_order_acquire);
      if (l != &stub) delete static_cast<Node*>(l);
      l = next;
    }
    drop(spent.exchange(nullptr, std::memory_order_acquire));
    drop(spent_kept);
  }

  // --- waiting calls, pushed by the dispatching thread
  //
  // A queue in arrival order (the pushing thread links each call behind the
  // one before it), so the workers take the oldest call in a step of their
  // own and never put a batch in order under their lock. `stub` stands in
  // when no call waits: the workers take a call only once the one behind it
  // is linked, or the stub is, so a pushing thread never writes to a node a
  // worker has taken. The low bit of `tail` is set when no runner looks at
  // the queue: the next push posts one.
  alignas(kLine) std::atomic<std::uintptr_t> tail;
  static constexpr std::uintptr_t kNoRunner = 1;

  // What a push found: no runner looking (the caller posts one), the call
  // before it still waiting (the runners are behind), or neither.
  enum class Pushed { Unwatched, Behind, Taken };
  Pushed push(Node* n) {
    const std::uintptr_t before =
        tail.exchange(reinterpret_cast<std::uintptr_t>(static_cast<Link*>(n)), std::memory_order_acq_rel);
    reinterpret_cast<Link*>(before & ~kNoRunner)->queued.store(n, std::memory_order_release);
    if (before & kNoRunner) return Pushed::Unwatched;
    return before == reinterpret_cast<std::uintptr_t>(&stub) ? Pushed::Taken : Pushed::Behind;
  }

  // Unstarted calls: each is answered by its responder's release.
  static void drop(Node* n) {
    while (n) {
      Node* next = n->next;
      delete n;
      n = next;
    }
  }

  // --- the workers' side
  // The workers' lock. It is held for a step only (taking one call), so a
  // worker that finds it taken tries again for a while before it sleeps:
  // asleep, it waited for a wake-up far longer than for the lock.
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
  Link* front = &stub;  // the oldest call not taken, or the stub; under `mu`
  // Runners posted or running. Atomic so that the dispatching thread posts
  // one without taking `mu`, the workers' lock.
  alignas(kLine) std::atomic<unsigned> runners{0};
  const unsigned max_runners;
  // On a line of its own: it is what waiting runners read, and a push
  // writes it only when the queue was empty.
  alignas(kLine) Link stub;

  // How long a runner that finds the queue empty waits for the next call
  // before it signs off. The calls of a burst come well within it, and are
  // taken without the post and wake-up of a fresh runner (a futex call, and
  // a worker's sleep and wake-up, per gap in the burst).
  static constexpr std::chrono::microseconds kLinger{20};

  enum class Take { Call, Empty, Linking };

  std::uintptr_t stub_at() const { return reinterpret_cast<std::uintptr_t>(&stub); }

  // Under `mu`: the oldest call, or why there is none (`Linking`: a push
  // has begun whose call is not linked yet).
  Take take(Node*& out) {
    Link* f = front;
    Link* next = f->queued.load(std::memory_order_acquire);
    if (f == &stub) {
      if (!next) return (tail.load(std::memory_order_acquire) & ~kNoRunner) == stub_at() ? Take::Empty : Take::Linking;
      front = f = next;
      next = f->queued.load(std::memory_order_acquire);
    }
    if (!next) {
      // `f` is the last call linked: the stub goes behind it, so that `f`
      // can be taken with nothing left to write to it.
      if (tail.load(std::memory_order_acquire) != reinterpret_cast<std::uintptr_t>(f)) return Take::Linking;
      stub.queued.store(nullptr, std::memory_order_relaxed);
      const std::uintptr_t before = tail.exchange(stub_at(), std::memory_order_acq_rel);
      reinterpret_cast<Link*>(before)->queued.store(&stub, std::memory_order_release);
      next = f->queued.load(std::memory_order_acquire);
      if (!next) return Take::Linking;
    }
    front = next;
    out = static_cast<Node*>(f);
    return Take::Call;
  }

  // Under `mu`, when no runner is left looking: true when the queue is
  // empty and marked, so that the next push posts a runner; false when a
  // call has come in.
  bool mark_unwatched() {
    if (front != &stub || stub.queued.load(std::memory_order_acquire)) return false;
    std::uintptr_t expected = stub_at();
    // Already marked when a dropped runner (the pool has shut down) emptied it.
    return tail.compare_exchange_strong(expected, stub_at() | kNoRunner, std::memory_order_acq_rel) ||
           expected == (stub_at() | kNoRunner);
  }

  // Calls waiting behind the one just taken (under `mu`).
  bool more_waiting() const { return front != &stub || stub.queued.load(std::memory_order_relaxed) != nullptr; }

  // Runners in next_call, under `mu`: while there is one, pushes post none.
  unsigned looking = 0;

  // The next call for a runner, or nullptr when there is none and the
  // runner has signed off. `helper` is set when another runner should be
  // posted for the calls left behind this one.
  //
  // No runner starts a body while it is the last one looking and calls
  // wait behind it, nor leaves the queue unmarked: a slow body never holds
  // back another call while a worker is free. A runner that finds nothing
  // waits a moment (kLinger) for the next push, reading only the stub's
  // link, which a push writes only into an empty queue: any number of
  // waiting runners leave the pushes of a burst as fast as none.
  Node* next_call(bool& helper) {
    helper = false;
    std::chrono::steady_clock::time_point until{};
    unsigned linking = 0;
    std::unique_lock lock(mu);
    if (looking++ == 0) {
      // Looking now: pushes need post no runner.
      std::uintptr_t marked = stub_at() | kNoRunner;
      tail.compare_exchange_strong(marked, stub_at(), std::memory_order_acq_rel);
    }
    for (;;) {
      Node* n = nullptr;
      const Take got = take(n);
      if (got == Take::Call) {
        bool more = more_waiting();
        if (--looking == 0 && !more) more = !mark_unwatched();
        // Its body may be slow: before it runs, the calls behind it get a
        // runner of their own, or one that is looking already takes them.
        helper = more && looking == 0 && add_runner();
        return n;
      }
      if (got == Take::Empty && until != std::chrono::steady_clock::time_point{} &&
          std::chrono::steady_clock::now() >= until) {
        if (--looking > 0 || mark_unwatched()) {
          runners.fetch_sub(1, std::memory_order_relaxed);
          return nullptr;
        }
        ++looking;  // a call came in meanwhile
        continue;
      }
      lock.unlock();
      if (got == Take::Linking) {
        // The pushing thread is between its two stores; if it has lost its
        // core there, it gets this one.
        if (++linking % 64 == 0) std::this_thread::yield();
        else pause();
      } else {
        if (until == std::chrono::steady_clock::time_point{}) until = std::chrono::steady_clock::now() + kLinger;
        linger(until);
      }
      lock.lock();
    }
  }

  // Until a push links a call to the stub or `until` has come.
  void linger(std::chrono::steady_clock::time_point until) const {
    for (;;) {
      for (int i = 0; i < 64; ++i) {
        if (stub.queued.load(std::memory_order_relaxed)) return;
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

  // A runner dropped unrun: the pool has shut down, so the calls that wait
  // are dropped too, answered by their responders' release, and the queue
  // is marked for the next push to post a runner (dropped as well).
  void runner_dropped() {
    Node* unstarted = nullptr;
    {
      std::lock_guard lock(mu);
      runners.fetch_sub(1, std::memory_order_relaxed);
      for (;;) {
        Node* n = nullptr;
        Take got = take(n);
        if (got == Take::Call) {
          n->next = unstarted;
          unstarted = n;
        } else if (got == Take::Linking) {
          pause();
        } else if (mark_unwatched()) {
          break;
        }
      }
    }
    drop(unstarted);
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
  const Queue::Pushed pushed = queue_->push(new Queue::Node(cmd, &shell, std::move(inv)));
  if (pushed == Queue::Pushed::Unwatched) {
    queue_->runners.fetch_add(1, std::memory_order_relaxed);
    rt_.post(Runner(queue_, &rt_));
  } else if (pushed == Queue::Pushed::Behind && queue_->add_runner()) {
    // The call before this one has not been taken yet: the runners are
    // behind, most often at the start of a burst, while the first of them
    // is still waking. Every worker is woken here at once, not each by the
    // runner before it once that one runs: a worker of an idle pool takes
    // tens of microseconds to wake, and one after the other that was most
    // of a short burst on four threads. Runners that wait for calls read
    // only the empty queue's link, so the ones woken early do not slow the
    // pushes that follow.
    rt_.post(Runner(queue_, &rt_));
  }
  return true;
}

}  // namespace vyr::app
