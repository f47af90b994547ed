// How the copying steps settle one item for their observer. Internal to
// migration/.
#pragma once

#include <filesystem>

#include "migration/content_compare.h"
#include "migration/step_observer.h"
#include "platform/file_system.h"

namespace tarvo {

// An item whose name already stands in the target: identical when the two
// have the same size and content hash, else (other content, or one of them
// cannot be read) a conflict. Reads only.
inline StepItem skippedItem(FileSystem& files, MigrationStep step,
                            const std::filesystem::path& source,
                            const std::filesystem::path& destination) {
  StepItem item{step, source, destination, ItemOutcome::skippedConflict,
                files.fileSize(source).value_or(0), {}};
  if (compareContents(files, source, destination).match == ContentMatch::identical) {
    item.outcome = ItemOutcome::skippedIdentical;
  }
  return item;
}

// An item that is (or would be) copied.
inline StepItem addedItem(FileSystem& files, MigrationStep step,
                          const std::filesystem::path& source,
                          const std::filesystem::path& destination) {
  return {step, source, destination, ItemOutcome::added, files.fileSize(source).value_or(0), {}};
}

}  // namespace tarvo
