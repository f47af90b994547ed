// The real file system, on POSIX calls.
#pragma once

#include "platform/file_system.h"

namespace tarvo {

class PosixFileSystem : public FileSystem {
 public:
  std::filesystem::path homeDirectory() override;
  bool ubiquityIdentityPresent() override;
  Result<std::filesystem::path> temporaryDirectory() override;
  bool itemExists(const std::filesystem::path& path) override;
  std::optional<bool> isDirectory(const std::filesystem::path& path) override;
  Result<std::vector<std::string>> directoryEntries(const std::filesystem::path& folder) override;
  Result<std::string> readFile(const std::filesystem::path& path) override;
  Status createDirectories(const std::filesystem::path& folder) override;
  Status copyItem(const std::filesystem::path& from, const std::filesystem::path& to) override;
  Status writeNewFile(const std::filesystem::path& to, std::string_view bytes,
                      mode_t mode) override;
  Status linkNoReplace(const std::filesystem::path& from,
                       const std::filesystem::path& to) override;
  Status replaceItem(const std::filesystem::path& from, const std::filesystem::path& to) override;
  Status removeItem(const std::filesystem::path& path) override;
  Status syncFileSystem(const std::filesystem::path& path) override;
};

}  // namespace tarvo
