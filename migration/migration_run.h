// The migration run: the three steps in their order, for both front ends.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "migration/step_context.h"
#include "migration/step_result.h"
#include "platform/platform.h"

namespace tarvo {

// What a front end writes to the log, with the failure's message
// (base/text.h), when the run has failed; the window writes it before its
// failure alert.
inline constexpr std::string_view migrationFailedWithErrorText = "MIGRATION FAILED WITH ERROR: {}";

// The preferences tool beside the running executable:
// EXE_DIR/../libexec/tarvo-migration-assistant/defaults. Never searched on
// PATH and never taken from a setting.
std::filesystem::path standardDefaultsToolURL();

// Announces "Migrating from S to T", then runs the Library step ("Copying
// Library items"), the stamps step ("Merging user stamps") and the
// preferences step ("Copying preferences") in this order, synchronously,
// stopping at the first failure. Returns none when all three succeeded, else
// the failing step's failure ("Copying preferences from S to T" for the
// preferences step). Does not log the message: showing the failure is the
// front end's part. The observer hears each step start and finish, with its
// result, besides what the steps report. Before the Library step's first
// copy, the run checks that it fits (migration/space_check.h; the observer
// hears spaceChecked): one that cannot fails as its Library step, having
// copied nothing. Each step makes what it copied and
// wrote durable before it returns (a failed flush fails the step), so that
// the preferences import starts only after the copies are on the disk.
StepResult runMigration(const StepContext& context, const std::filesystem::path& defaultsTool,
                        const std::string& sourceBundleID, const std::string& targetBundleID);

}  // namespace tarvo
