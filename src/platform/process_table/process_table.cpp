#include "platform/process_table/process_table.hpp"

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

FakeProcessTable::FakeProcessTable(std::vector<ProcessEntry> initial)
    : current_(initial), next_(std::move(initial)) {}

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

std::optional<std::string> FakeProcessTable::running_name(std::uint32_t pid) {
  std::lock_guard lock(mu_);
  for (const auto& p : next_)
    if (p.pid == pid) return p.name;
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
