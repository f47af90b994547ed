// The copy loop that the Library and the stamps steps share. Internal to
// migration/.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "migration/step_context.h"
#include "migration/step_result.h"
#include "platform/platform.h"

namespace tarvo {

// The log line for each thing a copy could not keep (a note of
// FileSystem::takeCopyNotes, "PATH: NAME"), written once the copy is made.
inline constexpr std::string_view copyNotKeptText =
    "WARNING: The target refused, and the copy does not keep: {}";

// The texts of one step's copies: the log line of each copy is
// `copyingText` (base/text.h) with the source and the destination path, both
// escaped. It is written before the copy gets its name: the lines of a
// batch's small copies together, in one write, that of a large copy before
// it starts.
struct CopyTexts {
  std::string_view copyingText;
  // The step's failure for a failed copy, from both paths and the error.
  std::function<StepFailure(const std::filesystem::path& source,
                            const std::filesystem::path& destination, const Error& error)>
      failure;
};

// The names of both sides are looked at this many at a time.
inline constexpr std::size_t lookupBatchSize = 4096;

// What a look at a step's two folders found a moment before its copy loop
// begins (the check that the run fits makes it), handed to the loop so that
// nothing is listed or looked at twice: `names`, the source's items the
// step copies, as listed; what the first lookupBatchSize of them are
// (FileSystem::itemsIn, taken or not); and the target's names, where it
// could be listed.
struct FolderLooks {
  std::filesystem::path sourceFolder, targetFolder;
  std::vector<std::string> names;
  std::vector<Result<ItemInfo>> firstSources;
  std::optional<std::vector<std::string>> targetNames;
};

// Copies each of the items `names` of `sourceFolder`, in order, into
// `targetFolder` under its own name,
// unless an item of any kind already stands there (skipped silently, and
// told identical or conflicting by the context's content check). Nothing
// else in the folder is touched, whatever its name. Paths in the log lines
// are shown escaped (shownPath).
//
// The copies go in batches (CopyBatch): each item is copied under a
// temporary name noted in the context's notes, checked against its source
// as the verification checks it (a copy whose source changed meanwhile, or
// that came out short, is discarded and fails the step with the
// verification's message), and the batch is then made durable with one
// flush (on a thread of the loop's while the next batch is copied), named,
// and its folder flushed once. So when the function returns,
// every copy it reports as added is on the disk under its name, before any
// index that lists it is written. The first failure ends the loop with the
// step's failure, after the copies before it in its batch are named; the
// remaining items are not tried. The observer hears every item's outcome,
// in order, once its batch is settled.
//
// `looked`, when given, is what a look at these two folders found a moment
// ago, for these `names`: the loop takes its first looks and the target's
// listing from there.
StepResult copyNewItems(const StepContext& context, MigrationStep step,
                        const std::filesystem::path& sourceFolder,
                        const std::vector<std::string>& names,
                        const std::filesystem::path& targetFolder, const CopyTexts& texts,
                        FolderLooks* looked = nullptr);

}  // namespace tarvo
