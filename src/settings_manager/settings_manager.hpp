// The settings store: the one in-memory AppSettings record of the process,
// loaded from settings.json once at start-up and written back by every save.
//
// Memory is the authority: reading the settings never touches the file, and
// only a save writes it. The file is always replaced whole through a
// temporary file renamed over it, so a crash mid-write leaves the former
// content. A file that does not parse is kept as settings.json.corrupt
// (settings.json.2.corrupt, .3.corrupt, ... when earlier copies are there)
// before anything can overwrite it.
//
// Locks. The record sits behind the runtime's asynchronous mutex, held only
// to copy or replace it, so the close handler on the GUI thread never waits
// for the disk. A second lock serialises the file writes; each write copies
// the record current at that moment, so once concurrent saves are done the
// file equals memory. The file work itself blocks: callers on the task pool
// run it on the blocking pool.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/async_mutex.hpp"
#include "settings_manager/app_settings.hpp"
#include "settings_manager/settings_files.hpp"
#include "shell/shell.hpp"

namespace vyr::settings {

inline constexpr std::string_view kSettingsFileName = "settings.json";
inline constexpr std::string_view kCorruptSuffix = ".corrupt";

// The n-th kept copy of a damaged `file` (n from 1).
std::filesystem::path kept_copy_name(const std::filesystem::path& file, int n);

// Turns start at login on or off; an error text on failure.
using ApplyAutoStart = std::function<std::optional<std::string>(bool enabled)>;
ApplyAutoStart platform_auto_start();

class SettingsManager {
 public:
  // What the setup step runs to read settings.json into the store.
  using Loader = std::function<void(SettingsManager&)>;

  // `app_handle` is used only to find the application data folder.
  SettingsManager(shell::Shell& app_handle, AppSettings initial, std::shared_ptr<SettingsFiles> files = disk_files(),
                  ApplyAutoStart auto_start = platform_auto_start());

  // The start-up load. Never fails: a missing or broken file gives the
  // defaults, with a log line saying which.
  void load_settings_file();

  // A copy of the record in memory: from a task, and from a thread that
  // may wait (the GUI thread's close handler, the blocking pool).
  rt::Task<AppSettings> get_settings();
  AppSettings get_settings_blocking() const;

  shell::Shell& app_handle() { return app_handle_; }
  rt::Mutex<AppSettings>& settings() { return settings_; }

  // Replaces the record in memory, then writes the file.
  shell::Status update_settings(AppSettings settings);

  // Writes the record in memory to the file; the error text is also logged.
  shell::Status save_settings_file();

  // The body of the save command once its argument is decoded: applies
  // auto_start when present (a failure there is logged, not returned),
  // then replaces the record and writes the file.
  shell::Status save_settings(AppSettings settings);

  // The settings file, found as the load and the save find it.
  std::filesystem::path settings_file_path();

 private:
  // The folder of settings.json, created when missing; the error text is
  // already logged when creating it fails.
  shell::Result<std::filesystem::path> settings_folder();
  void keep_corrupt(const std::filesystem::path& file, const std::string& bytes);

  shell::Shell& app_handle_;
  std::shared_ptr<SettingsFiles> files_;
  ApplyAutoStart auto_start_;

  mutable rt::Mutex<AppSettings> settings_;

  std::mutex write_mu_;
  // A broken file whose copy could not be kept at load: kept again before
  // the first save replaces it.
  std::optional<std::string> corrupt_pending_;
};

}  // namespace vyr::settings
