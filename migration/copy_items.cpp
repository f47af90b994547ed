#include "migration/copy_items.h"

#include <algorithm>
#include <span>

#include "migration/content_compare.h"
#include "migration/folder_locations.h"
#include "platform/paths.h"
#include "platform/safe_files.h"

namespace tarvo {

namespace {

std::uintmax_t fileBytes(const Result<ItemInfo>& info) {
  return info && info->kind == ItemKind::file ? info->size : 0;
}

// An item whose name already stands in the target (as `existing`):
// identical when the two hold the same content, else (other content, or one
// of them cannot be read) a conflict. Reads only.
StepItem existingItem(const StepContext& context, MigrationStep step,
                      const std::filesystem::path& source, const Result<ItemInfo>& sourceInfo,
                      const std::filesystem::path& destination, const ItemInfo& existing) {
  StepItem item{step, source, destination, ItemOutcome::skippedConflict, fileBytes(sourceInfo), {},
                {}};
  if (sourceInfo && compareContents(context.platform.files, source, *sourceInfo, destination,
                                    existing, context.contentCheck)
                            .match == ContentMatch::identical) {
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
                        const std::filesystem::path& sourceFolder,
                        const std::vector<std::string>& names,
                        const std::filesystem::path& targetFolder, const CopyTexts& texts) {
  const Platform& platform = context.platform;
  context.observer.itemsListed(step, names.size());
  // Leftovers of an interrupted earlier run never stood under a final name.
  removeStaleTemporaries(platform.files, targetFolder);
  // Durability of the copies without a flush per file: once, also when a
  // later copy failed, here or (pendingFlush) at the end of the run.
  bool copiedAny = false;

  // The names of both sides are looked at up front, a batch at a time
  // (several at once where the file system can): a rerun finds most names
  // taken and needs nothing else to tell identical from conflicting.
  // Paths are made a batch at a time, so that memory does not grow with the
  // Library.
  constexpr std::size_t batchSize = 4096;
  std::vector<std::filesystem::path> sources, destinations;
  std::vector<Result<ItemInfo>> sourceInfos, taken;
  std::size_t batchStart = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i == batchStart + sources.size()) {
      batchStart = i;
      const std::size_t end = std::min(names.size(), i + batchSize);
      sources.clear();
      destinations.clear();
      for (std::size_t n = i; n < end; ++n) {
        sources.push_back(appendingPathComponent(sourceFolder, names[n]));
        destinations.push_back(appendingPathComponent(targetFolder, names[n]));
      }
      taken = platform.files.itemInfos(destinations);
      sourceInfos = platform.files.itemInfos(sources);
    }
    const std::size_t at = i - batchStart;
    const std::filesystem::path& source = sources[at];
    const std::filesystem::path& destination = destinations[at];
    // A name the system refuses to show is tried, and its copy fails with
    // the reason.
    if (const Result<ItemInfo>& existing = taken[at]; existing) {
      context.observer.itemDone(
          existingItem(context, step, source, sourceInfos[at], destination, *existing));
      continue;
    }
    // Looked at again just before the copy: the verification holds the source
    // to what it was when the copy began.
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
      const Result<ItemInfo> existing = platform.files.itemInfo(destination);
      if (existing) {
        context.observer.itemDone(
            existingItem(context, step, source, before, destination, *existing));
      } else {
        context.observer.itemDone(StepItem{step, source, destination,
                                           ItemOutcome::skippedConflict, fileBytes(before), {},
                                           {}});
      }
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
