// The migration run: the three steps in their order, for both front ends.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "migration/step_observer.h"
#include "migration/step_result.h"
#include "platform/platform.h"

namespace tarvo {

// What a front end writes to the log, followed by the message, when the run
// has failed; the window writes it before its failure alert.
inline constexpr std::string_view migrationFailedLinePrefix = "MIGRATION FAILED WITH ERROR: ";

// The preferences tool beside the running executable:
// EXE_DIR/../libexec/tarvo-migration-assistant/defaults. Never searched on
// PATH and never taken from a setting.
std::filesystem::path standardDefaultsToolURL();

// Logs "Migrating from S to T", then runs the Library step ("Copying Library
// items"), the stamps step ("Merging user stamps") and the preferences step
// ("Copying preferences") in this order, synchronously, stopping at the first
// failure. Returns none when all three succeeded, else the failing step's
// message ("Copying preferences from S to T" for the preferences step). Does
// not log the message: showing the failure is the front end's part. Before it
// returns, whatever the steps copied has been flushed to the disk, once for
// the whole run.
StepResult runMigration(const Platform& platform, const std::filesystem::path& defaultsTool,
                        const std::string& sourceBundleID, const std::string& targetBundleID);

// The same run in `mode` (see step_observer.h); with the default mode it is
// the call above. The observer hears each step start and finish, with its
// result, besides what the steps report. In planning mode the four header
// lines are not logged and the result is the first failure the run would
// meet, where that is known beforehand. When the mode has a pendingFlush
// list, the flush is left to the caller, with the list.
StepResult runMigration(const Platform& platform, const std::filesystem::path& defaultsTool,
                        const std::string& sourceBundleID, const std::string& targetBundleID,
                        const StepMode& mode);

}  // namespace tarvo
