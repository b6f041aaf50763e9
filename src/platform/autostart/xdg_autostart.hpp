// Start at login on Linux desktops: one Desktop Entry file in the user's XDG
// autostart folder ($XDG_CONFIG_HOME/autostart, by default
// ~/.config/autostart). The entry is approved unless the file hides it
// (Hidden=true) or a desktop turned it off (X-GNOME-Autostart-enabled=false).
#pragma once

#include "autostart.hpp"

#include <filesystem>

namespace vyr::platform {

inline constexpr std::string_view kAutoStartFileName = "com.brimvale.vyr-launcher.desktop";

// The autostart folder from the environment: $XDG_CONFIG_HOME when set to an
// absolute path, else $HOME/.config, else the password database's home.
std::filesystem::path xdg_autostart_dir();

// The Exec value for a program and its arguments: every argument quoted and
// escaped by the Desktop Entry rules ('"', '`', '$', '\' escaped inside the
// quotes, '%' doubled), then the string escapes of the key file applied.
std::string desktop_exec_value(const std::string& program, const std::vector<std::string>& args);

// The whole Desktop Entry file for an entry.
std::string desktop_entry_text(const AutoStartEntry& entry);

class XdgStartupStore final : public StartupStore {
 public:
  explicit XdgStartupStore(std::filesystem::path dir) : dir_(std::move(dir)) {}
  Status enable(const AutoStartEntry& entry) override;
  Status disable(const AutoStartEntry& entry) override;
  Result<bool> is_enabled(const AutoStartEntry& entry) override;

  std::filesystem::path file() const { return dir_ / kAutoStartFileName; }

 private:
  std::filesystem::path dir_;
};

}  // namespace vyr::platform
