#include "migration/copy_items.h"

#include <algorithm>

#include "migration/content_compare.h"
#include "migration/folder_locations.h"
#include "platform/safe_files.h"

namespace tarvo {

namespace {

// An item whose name already stands in the target: identical when the two
// hold the same content, else (other content, or one of them cannot be read)
// a conflict. Reads only.
StepItem skippedItem(FileSystem& files, MigrationStep step, const std::filesystem::path& source,
                     const std::filesystem::path& destination) {
  StepItem item{step, source, destination, ItemOutcome::skippedConflict,
                files.fileSize(source).value_or(0), {}};
  if (compareContents(files, source, destination).match == ContentMatch::identical) {
    item.outcome = ItemOutcome::skippedIdentical;
  }
  return item;
}

// An item that is (or would be) copied.
StepItem addedItem(FileSystem& files, MigrationStep step, const std::filesystem::path& source,
                   const std::filesystem::path& destination) {
  return {step, source, destination, ItemOutcome::added, files.fileSize(source).value_or(0), {}};
}

}  // namespace

void flushPending(FileSystem& files, PendingFlush& folders) {
  for (const std::filesystem::path& folder : folders) (void)files.syncFileSystem(folder);
  folders.clear();
}

void settleCopies(FileSystem& files, const StepMode& mode, const std::filesystem::path& folder,
                  bool copiedAny) {
  if (!copiedAny) return;
  if (mode.pendingFlush == nullptr) {
    (void)files.syncFileSystem(folder);
    return;
  }
  PendingFlush& pending = *mode.pendingFlush;
  if (std::find(pending.begin(), pending.end(), folder) == pending.end()) pending.push_back(folder);
}

StepResult copyNewItems(const Platform& platform, const StepMode& mode, MigrationStep step,
                        const std::vector<std::filesystem::path>& items,
                        const std::filesystem::path& targetFolder, const CopyTexts& texts) {
  StepObserver* const observer = mode.observer;
  if (observer != nullptr) observer->itemsListed(step, items.size());
  // Leftovers of an interrupted earlier run never stood under a final name.
  if (!mode.planOnly) removeStaleTemporaries(platform.files, targetFolder);
  // Durability of the copies without a flush per file: once, also when a
  // later copy failed, here or (pendingFlush) at the end of the run.
  bool copiedAny = false;
  auto syncCopies = [&] { settleCopies(platform.files, mode, targetFolder, copiedAny); };

  for (const std::filesystem::path& source : items) {
    const std::filesystem::path destination = copyDestinationURL(targetFolder, source);
    if (platform.files.itemExists(destination)) {
      if (observer != nullptr) {
        observer->itemDone(skippedItem(platform.files, step, source, destination));
      }
      continue;
    }
    if (mode.planOnly) {
      if (observer != nullptr) {
        observer->itemDone(addedItem(platform.files, step, source, destination));
      }
      continue;
    }
    platform.log.write(std::string(texts.copyingText) + source.native() +
                       std::string(texts.toText) + destination.native());
    // An item that appeared at the destination meanwhile is kept: skipped.
    Result<CopyOutcome> copied = copyItemSafely(platform.files, source, destination);
    if (!copied) {
      syncCopies();
      std::string message = texts.failureMessage(source, destination, copied.error());
      if (observer != nullptr) {
        StepItem item = addedItem(platform.files, step, source, destination);
        item.outcome = ItemOutcome::failed;
        item.message = message;
        observer->itemDone(item);
      }
      return message;
    }
    if (*copied == CopyOutcome::copied) copiedAny = true;
    if (observer != nullptr) {
      observer->itemDone(*copied == CopyOutcome::copied
                             ? addedItem(platform.files, step, source, destination)
                             : skippedItem(platform.files, step, source, destination));
    }
  }
  syncCopies();
  return std::nullopt;
}

}  // namespace tarvo
