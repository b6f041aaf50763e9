#include "shell/shell.hpp"

namespace vyr::shell {

struct Responder::State {
  std::mutex mu;
  bool settled = false;
  std::string command;
  // The sinks stay until the state goes, with the responder that made them:
  // a settling worker that freed them would free what the calling thread
  // allocated, and take that thread's allocator arena lock on every call.
  KindedSink sink;
  Sink plain_sink;  // a sink without kinds, kept as given: no wrapper to allocate per call
  StringSink string_sink;

  bool settle(bool ok, std::string text, std::string kind = {}, bool as_string = false) {
    {
      std::lock_guard lock(mu);
      if (settled || (as_string && !string_sink)) return false;
      settled = true;
    }
    // Only the settler gets here, once: no other thread touches the sinks.
    if (as_string) {
      string_sink(std::move(text));
    } else if (sink) {
      sink(ok, std::move(text), std::move(kind));
    } else if (plain_sink) {
      plain_sink(ok, std::move(text));
    }
    return true;
  }

  bool is_settled() {
    std::lock_guard lock(mu);
    return settled;
  }
};

Responder::Responder(std::string command, Sink sink, StringSink string_sink) : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->plain_sink = std::move(sink);
  state_->string_sink = std::move(string_sink);
}

Responder::Responder(std::string command, KindedSink sink, StringSink string_sink) : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->sink = std::move(sink);
  state_->string_sink = std::move(string_sink);
}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

Responder::~Responder() { release(); }

void Responder::release() {
  if (!state_) return;
  auto st = std::move(state_);
  // A call must never stay pending: an unsettled responder that goes away
  // rejects the call instead of leaving the page's promise open forever.
  // The text is only made for such a call, not for every settled one.
  if (!st->is_settled()) st->settle(false, "command " + st->command + " ended without a result");
}

bool Responder::resolve(std::string json_text) { return state_ && state_->settle(true, std::move(json_text)); }

bool Responder::resolve_string(std::string text) { return state_ && state_->settle(true, std::move(text), {}, true); }

bool Responder::takes_strings() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mu);
  return !state_->settled && static_cast<bool>(state_->string_sink);
}

bool Responder::reject(std::string error_text, std::string kind) {
  return state_ && state_->settle(false, std::move(error_text), std::move(kind));
}

bool Responder::settled() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mu);
  return state_->settled;
}

}  // namespace vyr::shell
