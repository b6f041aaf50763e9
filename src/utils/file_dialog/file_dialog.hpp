// Asks the player for a folder or for a place to save a file, through the
// shell's native dialogs. The module only obtains a path: it never opens,
// creates or checks what was chosen.
//
// Each request ends with exactly one outcome: the chosen path as text, or
// one of the error texts below. Nothing is held while the player decides:
// the shell opens the dialog on the GUI thread without blocking it, and the
// outcome is handed to `done` on whichever thread the answer arrives.
#pragma once

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"
#include "shell/shell.hpp"

namespace vyr::file_dialog {

inline constexpr std::string_view kNoFolderSelected = "No folder selected";
inline constexpr std::string_view kNoFileLocationSelected = "No file location selected";
// The kind either of those two carries: the player closed the dialog
// without a choice, which the page does not report.
inline constexpr std::string_view kCancelledKind = "cancelled";
// The dialog never answered: the request did not reach the GUI thread.
inline constexpr std::string_view kDialogError = "Dialog error";
// The wait for the answer itself broke down.
inline constexpr std::string_view kTaskJoinError = "Task join error";

using Outcome = shell::Result<std::string>;
using Done = std::function<void(Outcome)>;

void pick_folder(shell::Shell& shell, std::string title, Done done,
                 std::optional<std::string> start_folder = std::nullopt);
void pick_save_location(shell::Shell& shell, std::string title, std::string default_name,
                        std::vector<shell::FileFilter> filters, Done done);

// The same as futures, for callers that wait on a blocking-pool thread.
// Never wait on one of these from the GUI thread: the dialog opens there.
std::future<Outcome> pick_folder(shell::Shell& shell, std::string title,
                                 std::optional<std::string> start_folder = std::nullopt);
std::future<Outcome> pick_save_location(shell::Shell& shell, std::string title, std::string default_name,
                                        std::vector<shell::FileFilter> filters);

// Waits for a pending outcome; a broken wait gives "Task join error".
Outcome wait_dialog_result(std::future<Outcome>& pending);

// From a task: the wait runs on the blocking pool, so no worker is held
// while the player decides.
rt::Task<Outcome> pick_folder_task(shell::Shell& shell, std::string title,
                                   std::optional<std::string> start_folder = std::nullopt);
rt::Task<Outcome> pick_save_location_task(shell::Shell& shell, std::string title, std::string default_name,
                                          std::vector<shell::FileFilter> filters);

}  // namespace vyr::file_dialog
