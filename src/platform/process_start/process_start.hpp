// Starts a program as a process of its own and lets it go.
//
//   auto r = platform::start_process({"/games/vyr/Brimvale-VyR.exe", {"-console"}, "/games/vyr"});
//
// The program is named by its full path and gets the arguments as a list,
// one text each, never through a shell, so nothing in them is expanded or
// split again. It runs in the given working folder with the launcher's
// standard input, output and error and no other descriptor of the launcher;
// signal dispositions and the signal mask start at their defaults. The
// caller never waits for it: its exit is collected in the background so it
// leaves no zombie behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vyr::platform {

struct ProcessStart {
  std::filesystem::path program;       // absolute
  std::vector<std::string> arguments;  // after the program's own name
  std::filesystem::path working_dir;   // absolute
};

struct StartOutcome {
  bool started = false;
  std::int64_t pid = 0;
  std::string error;  // the system's text when not started
};

// Why the request is refused before anything runs, or nullopt: an empty or
// relative program or working folder, or a NUL byte in any text.
std::optional<std::string> process_start_problem(const ProcessStart& spec);

StartOutcome start_process(const ProcessStart& spec);

// The command line a Windows program parses back into exactly these
// arguments (the C runtime's rules): the program quoted, then each argument,
// quoted when it is empty or holds a blank, tab, line break or quote, with
// backslashes doubled only where a quote follows them.
std::string windows_command_line(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace vyr::platform
