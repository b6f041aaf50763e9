/*
 * Keeps the registered commands by name and supplies the helpers their argument decoding calls.
 * Registration stores each Command through insert; a call then finds it by name and runs its
 * runner, which takes its rejection texts and the calling window from the functions here. The map
 * has no lock, so registration must be finished before other threads look commands up.
 */
#include "shell/command_table.hpp"

#include <stdexcept>
#include <utility>

namespace vyr::shell {

namespace detail {

// Key "x", command "move" and cause "missing" give: invalid args `x` for command `move`: missing.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause) {
  std::string m = "invalid args `";
  m.append(key).append("` for command `").append(command).append("`: ").append(cause);
  return m;
}

std::string state_not_managed(std::string_view key, std::string_view command) {
  std::string m = "state not managed for field `";
  m.append(key)
      .append("` on command `")
      .append(command)
      .append("`. You must call `.manage()` before using this command");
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
  // An Err converts to Status as well as to Result<T>, so one helper serves every override.
  shell::Err gone() const { return shell::Err("window not found"); }
  std::string label_;
};
}  // namespace

// The result is never null, so CallingWindow::pass can dereference it unchecked; a closed window
// shows up as an error from the body's first request, not as a decoding failure.
std::shared_ptr<shell::Window> calling_window(shell::Shell& shell, const std::string& label) {
  if (auto w = shell.get_window(label)) return w;
  return std::make_shared<GoneWindow>(label);
}

}  // namespace detail

// The transparent hash lets a string_view be looked up without building a string. The pointer
// survives later inserts, since rehashing does not move the map's elements.
const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

// The order is the hash map's, not that of registration; sort the result where order matters.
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
  // The key is a separate copy because c, name included, is moved into the entry.
  std::string key = c.name;
  commands_.emplace(std::move(key), std::move(c));
}

}  // namespace vyr::shell
