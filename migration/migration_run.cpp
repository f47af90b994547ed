#include "migration/migration_run.h"

#include <string_view>

#include "migration/copy_items.h"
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
  return runMigration(platform, defaultsTool, sourceBundleID, targetBundleID, StepMode{});
}

namespace {

StepResult runSteps(const Platform& platform, const std::filesystem::path& defaultsTool,
                    const std::string& sourceBundleID, const std::string& targetBundleID,
                    const StepMode& mode) {
  // A plan announces nothing as being done.
  auto header = [&](std::string_view line) {
    if (!mode.planOnly) platform.log.write(line);
  };
  auto started = [&](MigrationStep step) {
    if (mode.observer != nullptr) mode.observer->stepStarted(step);
  };
  auto finished = [&](MigrationStep step, StepResult result) {
    if (mode.observer != nullptr) mode.observer->stepFinished(step, result);
    return result;
  };

  std::string start(migratingFromPrefix);
  start.append(sourceBundleID).append(migratingToInfix).append(targetBundleID);
  header(start);

  header(copyingLibraryItemsLine);
  started(MigrationStep::library);
  if (StepResult failure = finished(MigrationStep::library,
                                    copyLibraryItems(platform, sourceBundleID, targetBundleID, mode))) {
    return failure;
  }

  header(mergingUserStampsLine);
  started(MigrationStep::userStamps);
  if (StepResult failure = finished(MigrationStep::userStamps,
                                    mergeUserStamps(platform, sourceBundleID, targetBundleID, mode))) {
    return failure;
  }

  header(copyingPreferencesLine);
  started(MigrationStep::preferences);
  StepResult preferences;
  if (!copyDefaults(platform, defaultsTool, sourceBundleID, targetBundleID, mode)) {
    std::string message(preferencesFailedPrefix);
    message.append(sourceBundleID).append(preferencesFailedInfix).append(targetBundleID);
    preferences = message;
  }
  return finished(MigrationStep::preferences, preferences);
}

}  // namespace

StepResult runMigration(const Platform& platform, const std::filesystem::path& defaultsTool,
                        const std::string& sourceBundleID, const std::string& targetBundleID,
                        const StepMode& mode) {
  // One flush to the disk for the copies of all steps, made before the run
  // is reported, whatever its outcome: cheaper than one per step, and the
  // steps' copies are crash-safe under their names in the meantime.
  PendingFlush ownPending;
  StepMode stepMode = mode;
  if (stepMode.pendingFlush == nullptr) stepMode.pendingFlush = &ownPending;
  StepResult result = runSteps(platform, defaultsTool, sourceBundleID, targetBundleID, stepMode);
  if (stepMode.pendingFlush == &ownPending) flushPending(platform.files, ownPending);
  return result;
}

}  // namespace tarvo
