// The per-user folders of this platform.
#pragma once

#include <filesystem>
#include <optional>

namespace vyr::platform {

// The user's data folder: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share, else the home folder of the password database's entry
// for this user joined with .local/share. Nothing when none of them is known:
// the caller decides, and never a folder that other users share.
std::optional<std::filesystem::path> user_data_home();

// The id of the user this process runs as.
unsigned long long current_user_id();

}  // namespace vyr::platform
