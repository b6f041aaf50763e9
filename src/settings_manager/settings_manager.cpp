#include "settings_manager/settings_manager.hpp"

#include "log/log.hpp"
#include "platform/autostart/autostart.hpp"

namespace vyr::settings {

namespace fs = std::filesystem;
using shell::Err;

namespace {

bool valid_utf8(const std::string& bytes) { return platform::utf8_lossy(bytes) == bytes; }

}  // namespace

ApplyAutoStart platform_auto_start() {
  return [](bool enabled) { return platform::apply_auto_start(enabled); };
}

SettingsManager::SettingsManager(shell::Shell& app_handle, AppSettings initial, std::shared_ptr<SettingsFiles> files,
                                 ApplyAutoStart auto_start)
    : app_handle_(app_handle),
      files_(std::move(files)),
      auto_start_(std::move(auto_start)),
      settings_(std::move(initial)) {}

shell::Result<fs::path> SettingsManager::settings_folder() {
  // Without an application data folder the working directory serves.
  auto dir = app_handle_.app_data_dir();
  fs::path folder = dir ? *dir : fs::path(".");
  if (!files_->exists(folder)) {
    if (auto st = files_->create_directories(folder); !st) {
      std::string text = "Failed to create app data directory: " + st.error();
      log::error(text);
      return Err(text);
    }
  }
  return folder;
}

fs::path SettingsManager::settings_file_path() {
  auto dir = app_handle_.app_data_dir();
  return (dir ? *dir : fs::path(".")) / kSettingsFileName;
}

fs::path kept_copy_name(const fs::path& file, int n) {
  fs::path copy = file;
  if (n > 1) copy += "." + std::to_string(n);
  copy += kCorruptSuffix;
  return copy;
}

void SettingsManager::keep_corrupt(const fs::path& file, const std::string& bytes) {
  // Every damaged file gets a name of its own, so a later damage never
  // overwrites an earlier copy; the same broken file seen again at the next
  // start (it stays until a save replaces it) is not kept twice.
  fs::path copy;
  for (int n = 1;; ++n) {
    copy = kept_copy_name(file, n);
    if (!files_->exists(copy)) break;
    if (auto held = files_->read(copy); held && *held == bytes) {
      corrupt_pending_.reset();
      return;
    }
  }
  if (auto st = files_->write_atomically(copy, bytes); !st) {
    log::error("Failed to keep unreadable settings file as " + copy.string() + ": " + st.error());
    corrupt_pending_ = bytes;
    return;
  }
  corrupt_pending_.reset();
  log::error("Kept unreadable settings file as: " + copy.string());
}

void SettingsManager::load_settings_file() {
  std::lock_guard write_lock(write_mu_);
  // A folder that could not be made is already logged; the read then fails.
  (void)settings_folder();
  const fs::path file = settings_file_path();
  // A save cut short by the end of the process leaves its temporary file;
  // no save runs yet, so any found now is stale.
  fs::path corrupt_copy = file;
  corrupt_copy += kCorruptSuffix;
  (void)files_->remove_stale_temporaries(file);
  (void)files_->remove_stale_temporaries(corrupt_copy);

  AppSettings loaded = default_settings();
  auto bytes = files_->read(file);
  if (!bytes) {
    log::warning("Settings file not found, using defaults");
  } else if (!valid_utf8(*bytes)) {
    log::warning("Settings file not found, using defaults");
    keep_corrupt(file, *bytes);
  } else if (auto parsed = app_settings_from_json(*bytes); !parsed) {
    log::error("Failed to parse settings file: " + parsed.error().display());
    keep_corrupt(file, *bytes);
  } else {
    log::info("Settings loaded from: " + file.string());
    loaded = std::move(*parsed);
  }

  *settings_.lock_blocking() = std::move(loaded);
}

rt::Task<AppSettings> SettingsManager::get_settings() {
  auto g = co_await settings_.lock();
  co_return *g;
}

AppSettings SettingsManager::get_settings_blocking() const { return *settings_.lock_blocking(); }

shell::Status SettingsManager::update_settings(AppSettings settings) {
  *settings_.lock_blocking() = std::move(settings);
  return save_settings_file();
}

shell::Status SettingsManager::save_settings_file() {
  std::lock_guard write_lock(write_mu_);
  auto folder = settings_folder();
  if (!folder) return Err(folder.error());
  fs::path file = *folder / kSettingsFileName;

  // Whatever is in memory now: a newer save may have replaced ours.
  // Writing a record to text cannot fail, so the serialization step of the
  // save has no failure branch.
  const std::string text = app_settings_to_pretty_json(get_settings_blocking());

  if (corrupt_pending_) keep_corrupt(file, *corrupt_pending_);

  if (auto st = files_->write_atomically(file, text); !st) {
    std::string msg = "Failed to write settings file: " + st.error();
    log::error(msg);
    return Err(msg);
  }
  log::info("Settings saved to: " + file.string());
  return {};
}

shell::Status SettingsManager::save_settings(AppSettings settings) {
  // Outside the locks: two saves may apply their values in either order.
  if (settings.auto_start && auto_start_) {
    if (auto err = auto_start_(*settings.auto_start)) {
      log::error("Failed to update auto-start setting: " + *err);
    }
  }
  return update_settings(std::move(settings));
}

}  // namespace vyr::settings
