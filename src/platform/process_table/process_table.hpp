// The process table: the running processes with their ids and program
// names, refreshed on request. The monitor reads nothing else of it.
//
// Program names. On Windows the table reports the executable's file name
// ("Brimvale-VyR.exe"). On Linux the kernel's own short name (comm) is cut
// at 15 bytes, so the name is taken from the command line instead: the
// basename of its first word; kernel threads, which have no command line,
// fall back to comm. Processes that have ended but are not yet reaped
// (states Z and X) are not listed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyr::platform {

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::string name;
  // The process that started it (0 when unknown).
  std::uint32_t ppid = 0;
  // When `name` is an interpreter or a compatibility layer ("sh", "python3",
  // "wine"): the file name of the program it runs ("Brimvale-VyR.exe" for
  // "/bin/sh ./Brimvale-VyR.exe"); empty otherwise.
  std::string program{};

  bool operator==(const ProcessEntry&) const = default;
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;

  // Re-reads the list: ended processes disappear, new ones appear.
  virtual void refresh() = 0;
  // The list as of the last refresh, in the table's own order.
  virtual const std::vector<ProcessEntry>& processes() const = 0;
  // A fresh look at one process, read now whatever the last refresh kept
  // (a process may have renamed itself since): its entry if it is running
  // (not ended, not a zombie), nullopt otherwise. Independent of refresh().
  virtual std::optional<ProcessEntry> running(std::uint32_t pid) = 0;
  std::optional<std::string> running_name(std::uint32_t pid) {
    auto e = running(pid);
    return e ? std::optional<std::string>(std::move(e->name)) : std::nullopt;
  }
};

// The table of this system, with a complete first snapshot already taken.
std::unique_ptr<ProcessTable> make_system_process_table();

// The id of this process, as the table lists it.
std::uint32_t current_process_id();

// The name rule of the Linux table, on one command line as read from
// /proc/PID/cmdline (NUL-separated words): the basename of the first word.
// Both '/' and '\\' separate folders, so a Windows program run through a
// compatibility layer ("C:\\Games\\Brimvale-VyR.exe") is named as on
// Windows. Empty when the command line is empty.
std::string program_name_from_cmdline(std::string_view cmdline);

// The program an interpreter runs, on the same command line: when the first
// word names a shell, a script interpreter or a compatibility layer, the
// file name of the first later word that is no option ("sh -e
// ./Brimvale-VyR.exe" gives "Brimvale-VyR.exe"; "env A=1 wine x.exe" looks
// past env and its settings). Empty for any other program, and for a
// command given as text ("sh -c '...'"), which names no file.
std::string interpreted_program_from_cmdline(std::string_view cmdline);

// A table that tests script: set_processes() gives the list the next
// refresh() takes on; running() answers from the scripted live set.
class FakeProcessTable final : public ProcessTable {
 public:
  explicit FakeProcessTable(std::vector<ProcessEntry> initial = {});

  void refresh() override;
  const std::vector<ProcessEntry>& processes() const override;
  std::optional<ProcessEntry> running(std::uint32_t pid) override;

  // What the next refresh() finds; also what running() answers from.
  void set_processes(std::vector<ProcessEntry> next);
  int refresh_count() const;

 private:
  mutable std::mutex mu_;
  std::vector<ProcessEntry> current_;
  std::vector<ProcessEntry> next_;
  int refreshes_ = 0;
};

}  // namespace vyr::platform
