#include "migration/migration_run.h"

#include <string_view>

#include "migration/library_items.h"
#include "migration/preferences.h"
#include "migration/user_stamps.h"
#include "platform/posix_process.h"

namespace tarvo {

namespace {

constexpr std::string_view migratingFromPrefix = "Migrating from ";
constexpr std::string_view migratingToInfix = " to ";
constexpr std::string_view copyingLibraryItemsLine = "Copying Library items";
constexpr std::string_view mergingUserStampsLine = "Merging user stamps";
constexpr std::string_view copyingPreferencesLine = "Copying preferences";
constexpr std::string_view preferencesFailedPrefix = "Copying preferences from ";
constexpr std::string_view preferencesFailedInfix = " to ";

}  // namespace

std::filesystem::path standardDefaultsToolURL() {
  const auto executable = runningExecutablePath();
  // Without a known location there is no tool; an empty path fails to start,
  // which the preferences step reports, rather than a relative path that would
  // be looked up in whatever the working folder is.
  if (!executable) return {};
  return (executable->parent_path() / ".." / "libexec" / "tarvo-migration-assistant" / "defaults")
      .lexically_normal();
}

StepResult runMigration(const Platform& platform, const std::filesystem::path& defaultsTool,
                        const std::string& sourceBundleID, const std::string& targetBundleID) {
  std::string start(migratingFromPrefix);
  start.append(sourceBundleID).append(migratingToInfix).append(targetBundleID);
  platform.log.write(start);

  platform.log.write(copyingLibraryItemsLine);
  if (StepResult failure = copyLibraryItems(platform, sourceBundleID, targetBundleID)) {
    return failure;
  }

  platform.log.write(mergingUserStampsLine);
  if (StepResult failure = mergeUserStamps(platform, sourceBundleID, targetBundleID)) {
    return failure;
  }

  platform.log.write(copyingPreferencesLine);
  if (!copyDefaults(platform, defaultsTool, sourceBundleID, targetBundleID)) {
    std::string message(preferencesFailedPrefix);
    message.append(sourceBundleID).append(preferencesFailedInfix).append(targetBundleID);
    return message;
  }
  return std::nullopt;
}

}  // namespace tarvo
