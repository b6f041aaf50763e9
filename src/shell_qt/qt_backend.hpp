// The Qt 6 WebEngine backend of the shell interface. This header has no Qt
// include, so the program's entry compiles without WebEngine's headers.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "shell/shell.hpp"

namespace vyr::assets {
struct Table;
}

namespace vyr::shell::qt {

struct QtBackendOptions {
  int argc = 0;
  char** argv = nullptr;
  // The pages served under the app's origin (the launcher: the embedded
  // front end; the end-to-end tests: their own pages).
  const assets::Table* assets = nullptr;
};

// The backend: run() registers the app's scheme, creates the application
// object, makes sure only one instance per user runs (a second one asks the
// first to show and focus "main" and returns 0), creates the configured
// windows, runs the setup hook and the event loop.
std::unique_ptr<Backend> make_qt_backend(QtBackendOptions options);

// The per-user application data folder: the user's data folder
// ($XDG_DATA_HOME, ~/.local/share, or the account's home from the password
// database) joined with the identifier; an error when none is known.
Result<std::filesystem::path> app_data_dir_for(const std::string& identifier);

}  // namespace vyr::shell::qt
