// Deploying a build folder to the FTP server that feeds the CDN: the files
// that changed since the previous manifest, then manifest.json, then the
// removal of files the new manifest no longer lists. Each file and the
// manifest are published through a temporary name and a rename, so a failed
// deployment leaves every live name with whole bytes (old or new). Progress
// comes before each file and every 100 ms within one.
//
//   auto r = game_manager::deploy_build_files(src, manifest, creds, old, [](auto& p) { ... });
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "game_manager/deploy_records.hpp"
#include "game_manager/ftp_client.hpp"
#include "game_manager/manifest.hpp"
#include "shell/result.hpp"

namespace vyr::game_manager {

using DeploymentProgressFn = std::function<void(const DeploymentProgress&)>;

// Whether `path` must be uploaded: no old entry (or an empty old manifest),
// or another hash or size.
bool is_file_changed(const FileManifest& old_manifest, const std::string& path, const FileInfo& info);

// Why the deployment cannot start, or nullopt: a manifest path (new or old)
// that is not a plain relative path, or a selected file that resolves
// outside the source folder. Nothing is connected before this passes.
std::optional<std::string> deployment_problem(const std::string& source_path, const FileManifest& manifest,
                                              const std::optional<FileManifest>& old_manifest,
                                              const std::vector<std::string>& selected);

// The whole deployment; every line it prints is free of the password. A
// failed manifest.json upload fails it (and no old file is deleted); a QUIT
// the server refuses after that is only a warning.
shell::Result<DeploymentResult> deploy_build_files(const std::string& source_path, const FileManifest& manifest,
                                                   const FtpCredentials& creds,
                                                   const std::optional<FileManifest>& old_manifest,
                                                   const DeploymentProgressFn& progress, const FtpOptions& opts = {});

}  // namespace vyr::game_manager
