#include "migration/migration_run.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "base/text.h"
#include "migration/copy_items.h"
#include "migration/library_items.h"
#include "migration/preferences.h"
#include "migration/space_check.h"
#include "migration/user_stamps.h"
#include "platform/posix_process.h"

namespace tarvo {

namespace {

// The source's and the target's bundle identifiers.
constexpr std::string_view migratingText = "Migrating from {} to {}";
constexpr std::string_view copyingLibraryItemsText = "Copying Library items";
constexpr std::string_view mergingUserStampsText = "Merging user stamps";
constexpr std::string_view copyingPreferencesText = "Copying preferences";
constexpr std::string_view preferencesFailedText = "Copying preferences from {} to {}";
// The step's line (one of the three above, or preferencesFailedText filled in).
constexpr std::string_view notEnoughMemoryText = "{}: not enough memory to finish this step";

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

namespace {

// Runs one step. Memory that runs out in it (a list too long for what is
// left, after its files were read within their limits) fails that step with
// a message of its own, like any other failure: nothing half-written stands,
// since every write of a step is atomic, and the process goes on to report.
template <typename Step>
StepResult guarded(std::string_view stepText, Step&& step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    return StepFailure(formatted(notEnoughMemoryText, stepText), std::strerror(ENOMEM));
  }
}

StepResult runSteps(const StepContext& context, const std::filesystem::path& defaultsTool,
                    const std::string& sourceBundleID, const std::string& targetBundleID) {
  const Platform& platform = context.platform;
  StepObserver& observer = context.observer;
  auto finished = [&](MigrationStep step, StepResult result) {
    observer.stepFinished(step, result);
    return result;
  };

  platform.log.announce(formatted(migratingText, sourceBundleID, targetBundleID));

  platform.log.announce(copyingLibraryItemsText);
  observer.stepStarted(MigrationStep::library);
  if (StepResult failure =
          finished(MigrationStep::library, guarded(copyingLibraryItemsText, [&] {
                     // A run that cannot fit copies nothing. What the
                     // check looked at, the step does not look at again.
                     std::optional<FolderLooks> looked;
                     const std::vector<SpaceNeed> needs =
                         spaceNeeded(platform, sourceBundleID, targetBundleID, &looked);
                     observer.spaceChecked(needs);
                     if (StepResult tooBig = spaceFailure(needs)) return tooBig;
                     return copyLibraryItems(context, sourceBundleID, targetBundleID, &looked);
                   }))) {
    return failure;
  }

  if (stopRequested(context)) return stoppedFailure();
  platform.log.announce(mergingUserStampsText);
  observer.stepStarted(MigrationStep::userStamps);
  if (StepResult failure = finished(MigrationStep::userStamps, guarded(mergingUserStampsText, [&] {
                                      return mergeUserStamps(context, sourceBundleID,
                                                             targetBundleID);
                                    }))) {
    return failure;
  }

  if (stopRequested(context)) return stoppedFailure();
  platform.log.announce(copyingPreferencesText);
  observer.stepStarted(MigrationStep::preferences);
  const std::string failed = formatted(preferencesFailedText, sourceBundleID, targetBundleID);
  StepResult preferences = guarded(failed, [&]() -> StepResult {
    std::string cause;
    if (copyDefaults(context, defaultsTool, sourceBundleID, targetBundleID, &cause)) {
      return std::nullopt;
    }
    return StepFailure(failed, cause);
  });
  return finished(MigrationStep::preferences, preferences);
}

}  // namespace

StepResult runMigration(const StepContext& context, const std::filesystem::path& defaultsTool,
                        const std::string& sourceBundleID, const std::string& targetBundleID) {
  // Each step leaves its copies and its index on the disk before it returns,
  // so the preferences import starts only once the copies are durable.
  return runSteps(context, defaultsTool, sourceBundleID, targetBundleID);
}

}  // namespace tarvo
