#include "platform/process_table/process_table.hpp"

#include <algorithm>
#include <vector>

namespace vyr::platform {

std::string program_name_from_cmdline(std::string_view cmdline) {
  std::string_view first = cmdline.substr(0, cmdline.find('\0'));
  // A trailing separator ("/usr/bin/") names nothing after it; keep the
  // last non-empty component.
  while (!first.empty() && (first.back() == '/' || first.back() == '\\')) first.remove_suffix(1);
  const auto cut = first.find_last_of("/\\");
  if (cut != std::string_view::npos) first.remove_prefix(cut + 1);
  return std::string(first);
}

namespace {

std::string_view basename_of(std::string_view word) {
  while (!word.empty() && (word.back() == '/' || word.back() == '\\')) word.remove_suffix(1);
  const auto cut = word.find_last_of("/\\");
  if (cut != std::string_view::npos) word.remove_prefix(cut + 1);
  return word;
}

// "python3.11" and "python3" are one interpreter; so are "wine64" and "wine".
bool is_interpreter(std::string_view name) {
  if (name == "wine-preloader" || name == "wine64-preloader") return true;
  static constexpr std::string_view kNames[] = {"sh",  "bash",   "dash", "zsh",  "ksh",  "mksh",   "busybox",
                                                "env", "python", "perl", "ruby", "node", "nodejs", "wine"};
  while (!name.empty() && ((name.back() >= '0' && name.back() <= '9') || name.back() == '.')) name.remove_suffix(1);
  for (auto n : kNames)
    if (name == n) return true;
  return false;
}

}  // namespace

std::string interpreted_program_from_cmdline(std::string_view cmdline) {
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at < cmdline.size();) {
    const auto end = std::min(cmdline.find('\0', at), cmdline.size());
    words.push_back(cmdline.substr(at, end - at));
    at = end + 1;
  }
  if (words.empty() || !is_interpreter(basename_of(words[0]))) return {};
  const bool env = basename_of(words[0]) == "env";
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string_view w = words[i];
    if (w.empty()) continue;
    if (w == "-c") return {};  // a command as text, not a file
    if (w.front() == '-') continue;
    if (env && w.find('=') != std::string_view::npos) continue;
    // env and busybox hand on to a program that may be an interpreter itself.
    if (is_interpreter(basename_of(w)))
      return interpreted_program_from_cmdline(cmdline.substr(w.data() - cmdline.data()));
    return std::string(basename_of(w));
  }
  return {};
}

FakeProcessTable::FakeProcessTable(std::vector<ProcessEntry> initial) : current_(initial), next_(std::move(initial)) {}

void FakeProcessTable::refresh() {
  std::lock_guard lock(mu_);
  current_ = next_;
  ++refreshes_;
}

const std::vector<ProcessEntry>& FakeProcessTable::processes() const {
  // Read only under the owner's lock (the monitor's process-table lock), as
  // the real tables are; the list is replaced only by refresh().
  return current_;
}

std::optional<ProcessEntry> FakeProcessTable::running(std::uint32_t pid) {
  std::lock_guard lock(mu_);
  for (const auto& p : next_)
    if (p.pid == pid) return p;
  return std::nullopt;
}

void FakeProcessTable::set_processes(std::vector<ProcessEntry> next) {
  std::lock_guard lock(mu_);
  next_ = std::move(next);
}

int FakeProcessTable::refresh_count() const {
  std::lock_guard lock(mu_);
  return refreshes_;
}

}  // namespace vyr::platform
