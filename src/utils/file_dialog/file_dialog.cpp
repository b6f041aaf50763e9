/*
 * Opens the shell's native dialogs and turns each answer into one outcome, in three forms that
 * build on one another. The callback form gives the shell a callback that owns a Channel; the
 * future form passes it a Done that fulfils a promise; the task form waits for that future on the
 * blocking pool. Cancelling and a lost request both arrive as errors through the same path as a
 * chosen path.
 */
#include "utils/file_dialog/file_dialog.hpp"

#include <atomic>
#include <memory>

namespace vyr::file_dialog {

namespace {

// The sending end of one request: delivers exactly one outcome. If every
// copy of the shell's callback goes away without an answer (the request
// never reached the GUI thread), it delivers "Dialog error" instead, so no
// caller waits forever.
class Channel {
 public:
  Channel(Done done, std::string_view cancelled) : done_(std::move(done)), cancelled_(cancelled) {}
  // After an answer this does nothing, because sent_ is already set.
  ~Channel() { send(shell::Err(std::string(kDialogError))); }

  // No path means a cancelled dialog. Its error carries kCancelledKind, which the "Dialog error"
  // one is sent without, so a caller can tell them apart.
  void answer(std::optional<std::string> path) {
    if (path) send(std::move(*path));
    else send(shell::Err(std::string(cancelled_), std::string(kCancelledKind)));
  }

 private:
  void send(Outcome outcome) {
    // Test and mark are one atomic step, so a second answer, even from another thread, is dropped.
    // With a promise behind done_, a second set_value would throw.
    if (sent_.exchange(true)) return;
    if (done_) done_(std::move(outcome));
    // Frees what the handler captured even if the shell keeps its callback longer.
    done_ = nullptr;
  }

  Done done_;
  // Only a view: the text must outlive the request, as the constants passed in this module do.
  std::string_view cancelled_;
  std::atomic<bool> sent_{false};
};

shell::DialogCallback callback(Done done, std::string_view cancelled) {
  // Copies of the callback share this one Channel, so its destructor runs only when the last copy
  // is gone.
  auto ch = std::make_shared<Channel>(std::move(done), cancelled);
  return [ch](std::optional<std::string> path) { ch->answer(std::move(path)); };
}

Done into_promise(std::shared_ptr<std::promise<Outcome>> p) {
  // The promise is held by shared_ptr because std::function needs a copyable callable and a
  // promise can only be moved.
  return [p](Outcome o) { p->set_value(std::move(o)); };
}

}  // namespace

void pick_folder(shell::Shell& shell, std::string title, Done done, std::optional<std::string> start_folder) {
  shell::DialogRequest req;
  req.title = std::move(title);
  req.start_folder = std::move(start_folder);
  shell.pick_folder(std::move(req), callback(std::move(done), kNoFolderSelected));
}

void pick_save_location(shell::Shell& shell, std::string title, std::string default_name,
                        std::vector<shell::FileFilter> filters, Done done) {
  shell::DialogRequest req;
  req.title = std::move(title);
  req.default_name = std::move(default_name);
  req.filters = std::move(filters);
  shell.save_file(std::move(req), callback(std::move(done), kNoFileLocationSelected));
}

std::future<Outcome> pick_folder(shell::Shell& shell, std::string title, std::optional<std::string> start_folder) {
  auto p = std::make_shared<std::promise<Outcome>>();
  auto f = p->get_future();
  // Passing a Done selects the callback overload, not this function again.
  pick_folder(shell, std::move(title), into_promise(p), std::move(start_folder));
  return f;
}

std::future<Outcome> pick_save_location(shell::Shell& shell, std::string title, std::string default_name,
                                        std::vector<shell::FileFilter> filters) {
  auto p = std::make_shared<std::promise<Outcome>>();
  auto f = p->get_future();
  pick_save_location(shell, std::move(title), std::move(default_name), std::move(filters), into_promise(p));
  return f;
}

Outcome wait_dialog_result(std::future<Outcome>& pending) {
  try {
    // get() uses up the future, so each one can be waited for only once.
    return pending.get();
  } catch (...) {
    return shell::Err(std::string(kTaskJoinError));
  }
}

namespace {

rt::Task<Outcome> wait_on_blocking_pool(std::future<Outcome> pending) {
  // Captures stay trivially destructible: see the note in the settings
  // commands on lambdas handed through co_await with g++ 12.
  std::future<Outcome>* p = &pending;
  try {
    // p points into this coroutine's frame, which must therefore last until the pool job has
    // finished.
    std::optional<Outcome> out =
        co_await rt::spawn_blocking([p] { return std::optional<Outcome>(wait_dialog_result(*p)); });
    co_return std::move(*out);
  } catch (...) {
    co_return shell::Err(std::string(kTaskJoinError));
  }
}

}  // namespace

rt::Task<Outcome> pick_folder_task(shell::Shell& shell, std::string title, std::optional<std::string> start_folder) {
  // The dialog is requested on the thread running this task; only the wait moves to the blocking
  // pool.
  co_return co_await wait_on_blocking_pool(pick_folder(shell, std::move(title), std::move(start_folder)));
}

rt::Task<Outcome> pick_save_location_task(shell::Shell& shell, std::string title, std::string default_name,
                                          std::vector<shell::FileFilter> filters) {
  co_return co_await wait_on_blocking_pool(
      pick_save_location(shell, std::move(title), std::move(default_name), std::move(filters)));
}

}  // namespace vyr::file_dialog
