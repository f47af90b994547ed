#include "migration/copy_items.h"

#include <algorithm>

#include "migration/content_compare.h"
#include "migration/folder_locations.h"
#include "platform/safe_files.h"

namespace tarvo {

namespace {

std::uintmax_t fileBytes(const Result<ItemInfo>& info) {
  return info && info->kind == ItemKind::file ? info->size : 0;
}

// An item whose name already stands in the target: identical when the two
// hold the same content, else (other content, or one of them cannot be read)
// a conflict. Reads only.
StepItem existingItem(const StepContext& context, MigrationStep step,
                      const std::filesystem::path& source,
                      const std::filesystem::path& destination) {
  FileSystem& files = context.platform.files;
  StepItem item{step, source, destination, ItemOutcome::skippedConflict,
                fileBytes(files.itemInfo(source)), {}, {}};
  if (compareContents(files, source, destination, context.contentCheck).match ==
      ContentMatch::identical) {
    item.outcome = ItemOutcome::skippedIdentical;
  }
  return item;
}

}  // namespace

StepObserver& StepObserver::none() {
  static StepObserver nobody;
  return nobody;
}

void flushPending(FileSystem& files, PendingFlush& folders) {
  for (const std::filesystem::path& folder : folders) (void)files.syncFileSystem(folder);
  folders.clear();
}

void settleCopies(const StepContext& context, const std::filesystem::path& folder,
                  bool copiedAny) {
  if (!copiedAny) return;
  if (context.pendingFlush == nullptr) {
    (void)context.platform.files.syncFileSystem(folder);
    return;
  }
  PendingFlush& pending = *context.pendingFlush;
  if (std::find(pending.begin(), pending.end(), folder) == pending.end()) pending.push_back(folder);
}

StepResult copyNewItems(const StepContext& context, MigrationStep step,
                        const std::vector<std::filesystem::path>& items,
                        const std::filesystem::path& targetFolder, const CopyTexts& texts) {
  const Platform& platform = context.platform;
  context.observer.itemsListed(step, items.size());
  // Leftovers of an interrupted earlier run never stood under a final name.
  removeStaleTemporaries(platform.files, targetFolder);
  // Durability of the copies without a flush per file: once, also when a
  // later copy failed, here or (pendingFlush) at the end of the run.
  bool copiedAny = false;

  for (const std::filesystem::path& source : items) {
    const std::filesystem::path destination = copyDestinationURL(targetFolder, source);
    if (platform.files.itemExists(destination)) {
      context.observer.itemDone(existingItem(context, step, source, destination));
      continue;
    }
    Result<ItemInfo> before = platform.files.itemInfo(source);
    platform.log.announce(std::string(texts.copyingText) + source.native() +
                          std::string(texts.toText) + destination.native());
    // An item that appeared at the destination meanwhile is kept: skipped.
    Result<CopyOutcome> copied = copyItemSafely(platform.files, source, destination);
    if (!copied) {
      settleCopies(context, targetFolder, copiedAny);
      StepFailure failure = texts.failure(source, destination, copied.error());
      context.observer.itemDone(StepItem{step, source, destination, ItemOutcome::failed,
                                         fileBytes(before), {}, failure});
      return failure;
    }
    if (*copied == CopyOutcome::destinationExists) {
      context.observer.itemDone(existingItem(context, step, source, destination));
      continue;
    }
    copiedAny = true;
    std::optional<ItemInfo> sourceBefore;
    if (before) sourceBefore = *before;
    context.observer.itemDone(StepItem{step, source, destination, ItemOutcome::added,
                                       fileBytes(before), sourceBefore, {}});
  }
  settleCopies(context, targetFolder, copiedAny);
  return std::nullopt;
}

}  // namespace tarvo
