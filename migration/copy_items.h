// The copy loop that the Library and the stamps steps share. Internal to
// migration/.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "migration/step_observer.h"
#include "migration/step_result.h"
#include "platform/platform.h"

namespace tarvo {

// The texts of one step's copies: the log line before each copy is
// `copyingText` (base/text.h) with the source and the destination path, both
// escaped.
struct CopyTexts {
  std::string_view copyingText;
  // The step's failure for a failed copy, from both paths and the error.
  std::function<StepFailure(const std::filesystem::path& source,
                            const std::filesystem::path& destination, const Error& error)>
      failure;
};

// Copies each of the items `names` of `sourceFolder`, in order, into
// `targetFolder` under its own name,
// unless an item of any kind already stands there (skipped silently, and
// told identical or conflicting by the context's content check). Every copy
// is crash-safe (copyItemSafely), its temporary name noted in the context's
// notes; nothing else in the folder is touched, whatever its name. Paths in
// the log lines are shown escaped (shownPath). The first failed copy ends
// the loop with the step's failure; the remaining items are not tried. The
// folder's file system is flushed once at the end when anything was copied,
// or the flush is left to the run (StepContext::pendingFlush). The observer
// hears every item's outcome.
StepResult copyNewItems(const StepContext& context, MigrationStep step,
                        const std::filesystem::path& sourceFolder,
                        const std::vector<std::string>& names,
                        const std::filesystem::path& targetFolder, const CopyTexts& texts);

// After a step's copies into `folder` (`copiedAny`: at least one was made):
// flushes the folder's file system, or, when the context defers the flush,
// adds the folder to its pendingFlush list once. Nothing when nothing was
// copied.
void settleCopies(const StepContext& context, const std::filesystem::path& folder, bool copiedAny);

}  // namespace tarvo
