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
// `copyingText` + source path + `toText` + destination path.
struct CopyTexts {
  std::string_view copyingText;
  std::string_view toText;
  // The step's message for a failed copy, from both paths and the error.
  std::function<std::string(const std::filesystem::path& source,
                            const std::filesystem::path& destination, const Error& error)>
      failureMessage;
};

// Copies each of `items`, in order, into `targetFolder` under its own name,
// unless an item of any kind already stands there (skipped silently). Every
// copy is crash-safe (copyItemSafely): what an interrupted earlier run left
// under temporary names in the folder is removed first. The first failed
// copy ends the loop with the step's message; the remaining items are not
// tried. The folder's file system is flushed once at the end when anything
// was copied, or the flush is left to the run (StepMode::pendingFlush). In
// planning mode nothing is written and nothing logged; the observer, when
// there is one, hears every item's outcome.
StepResult copyNewItems(const Platform& platform, const StepMode& mode, MigrationStep step,
                        const std::vector<std::filesystem::path>& items,
                        const std::filesystem::path& targetFolder, const CopyTexts& texts);

// After a step's copies into `folder` (`copiedAny`: at least one was made):
// flushes the folder's file system, or, when the mode defers the flush, adds
// the folder to its pendingFlush list once. Nothing when nothing was copied.
void settleCopies(FileSystem& files, const StepMode& mode, const std::filesystem::path& folder,
                  bool copiedAny);

}  // namespace tarvo
