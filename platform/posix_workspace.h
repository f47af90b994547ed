// The real workspace: application bundles in application folders, running
// applications from /proc, launching through fork and exec.
#pragma once

#include <vector>

#include "platform/file_system.h"
#include "platform/workspace.h"

namespace tarvo {

class PosixWorkspace : public Workspace {
 public:
  // Searches `applicationFolders` in order. `files` must outlive the workspace.
  PosixWorkspace(FileSystem& files, std::vector<std::filesystem::path> applicationFolders);

  // /Applications, /Applications/Setapp, HOME/Applications.
  static std::vector<std::filesystem::path> defaultApplicationFolders(
      const std::filesystem::path& home);

  std::optional<std::filesystem::path> urlForApplication(
      std::string_view bundleIdentifier) override;
  std::optional<Bundle> openBundle(const std::filesystem::path& url) override;
  std::vector<std::shared_ptr<RunningApplication>> runningApplications() override;
  // Starts Contents/MacOS/<CFBundleExecutable>. False, with nothing started,
  // when that name is missing or is not a single plain file name (it holds a
  // "/", or is "." or ".."): the name comes from a file inside the bundle.
  bool openApplication(const std::filesystem::path& url) override;

 private:
  FileSystem& files_;
  std::vector<std::filesystem::path> applicationFolders_;
};

}  // namespace tarvo
