// Deploying a build folder to the FTP server that feeds the CDN: the files
// that changed since the previous manifest and manifest.json are staged
// under temporary names, then switched to their live names one rename after
// another (the manifest last), then the files the new manifest no longer
// lists are removed. A failure before the switch deletes what was staged and
// leaves the old build as it was. Progress comes before each file, every
// 100 ms within one, and at the switch.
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
// failed manifest.json upload fails it before the switch; a QUIT the server
// refuses at the end is only a warning.
shell::Result<DeploymentResult> deploy_build_files(const std::string& source_path, const FileManifest& manifest,
                                                   const FtpCredentials& creds,
                                                   const std::optional<FileManifest>& old_manifest,
                                                   const DeploymentProgressFn& progress, const FtpOptions& opts = {});

}  // namespace vyr::game_manager
