#include "migration/copy_items.h"

#include <algorithm>
#include <span>

#include "base/paths.h"
#include "base/text.h"
#include "migration/content_compare.h"
#include "migration/folder_locations.h"
#include "platform/safe_files.h"

namespace tarvo {

namespace {

std::uintmax_t fileBytes(const Result<ItemInfo>& info) {
  return info && info->kind == ItemKind::file ? info->size : 0;
}

// Whether the name that already stands in the target (as `existing`) holds
// what the source holds. Two files of other sizes differ, and with the size
// and time check two of the same size and time are the same, without a path
// made or a byte read; everything else is compared in full. Reads only.
bool sameAsSource(const StepContext& context, const std::filesystem::path& sourceFolder,
                  const std::filesystem::path& targetFolder, std::string_view name,
                  const Result<ItemInfo>& sourceInfo, const ItemInfo& existing) {
  if (!sourceInfo) return false;  // unreadable: a conflict, the target is kept
  if (sourceInfo->kind == ItemKind::file && existing.kind == ItemKind::file) {
    if (sourceInfo->size != existing.size) return false;
    if (context.contentCheck == ContentCheck::sizeAndTime &&
        sourceInfo->modifiedNanoseconds == existing.modifiedNanoseconds) {
      return true;
    }
  }
  return compareContents(context.platform.files, appendingPathComponent(sourceFolder, name),
                         *sourceInfo, appendingPathComponent(targetFolder, name), existing,
                         context.contentCheck)
             .match == ContentMatch::identical;
}

}  // namespace

std::filesystem::path StepItem::source() const {
  return appendingPathComponent(sourceFolder, name);
}

std::filesystem::path StepItem::destination() const {
  return appendingPathComponent(targetFolder, name);
}

StepObserver& StepObserver::none() {
  static StepObserver nobody;
  return nobody;
}

void flushPending(FileSystem& files, PendingFlush& folders) {
  for (const std::filesystem::path& folder : folders) (void)files.syncFileSystem(folder);
  folders.clear();
}

void settleCopies(const StepContext& context, const std::filesystem::path& folder, bool copiedAny) {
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
  // Durability of the copies without a flush per file: once, also when a
  // later copy failed, here or (pendingFlush) at the end of the run.
  bool copiedAny = false;

  // The names of both sides are looked at up front, a batch at a time
  // (many at once where the file system can): a rerun finds most names taken
  // and needs nothing else, not even a path, to tell identical from
  // conflicting. Memory does not grow with the Library.
  constexpr std::size_t batchSize = 4096;
  std::vector<Result<ItemInfo>> taken, sourceInfos;
  std::size_t batchStart = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (stopRequested(context)) {
      settleCopies(context, targetFolder, copiedAny);
      return stoppedFailure();
    }
    if (i == batchStart + taken.size()) {
      batchStart = i;
      const std::span<const std::string> batch(names.data() + i,
                                               std::min(batchSize, names.size() - i));
      taken = platform.files.itemsIn(targetFolder, batch);
      sourceInfos = platform.files.itemsIn(sourceFolder, batch);
      std::uintmax_t batchBytes = 0;
      for (std::size_t k = 0; k < taken.size(); ++k) {
        if (!taken[k]) batchBytes += fileBytes(sourceInfos[k]);
      }
      context.observer.bytesToCopy(step, batchBytes);
    }
    const std::size_t at = i - batchStart;
    const std::string& name = names[i];
    const Result<ItemInfo>& sourceInfo = sourceInfos[at];
    // A name already in the target: told identical or conflicting, never
    // copied.
    const auto skipped = [&](const Result<ItemInfo>& source, const Result<ItemInfo>& existing) {
      const bool same =
          existing && sameAsSource(context, sourceFolder, targetFolder, name, source, *existing);
      context.observer.itemDone(
          StepItem{step,
                   sourceFolder,
                   targetFolder,
                   name,
                   same ? ItemOutcome::skippedIdentical : ItemOutcome::skippedConflict,
                   fileBytes(source),
                   {},
                   {}});
    };
    // A name the system refuses to show is tried, and its copy fails with
    // the reason.
    if (taken[at]) {
      skipped(sourceInfo, taken[at]);
      continue;
    }
    const std::filesystem::path source = appendingPathComponent(sourceFolder, name);
    const std::filesystem::path destination = appendingPathComponent(targetFolder, name);
    // Looked at again just before the copy: the verification holds the source
    // to what it was when the copy began.
    Result<ItemInfo> before = platform.files.itemInfo(source);
    platform.log.announce(formatted(texts.copyingText, shownPath(source), shownPath(destination)));
    // An item that appeared at the destination meanwhile is kept: skipped.
    Result<CopyOutcome> copied =
        copyItemSafely(platform.files, source, destination, context.temporaries);
    if (!copied) {
      settleCopies(context, targetFolder, copiedAny);
      // Stopped inside the copy: its unfinished file is gone; not a failure.
      if (stopRequested(context)) return stoppedFailure();
      StepFailure failure = texts.failure(source, destination, copied.error());
      context.observer.itemDone(StepItem{step,
                                         sourceFolder,
                                         targetFolder,
                                         name,
                                         ItemOutcome::failed,
                                         fileBytes(before),
                                         {},
                                         failure});
      return failure;
    }
    if (*copied == CopyOutcome::destinationExists) {
      skipped(before, platform.files.itemInfo(destination));
      continue;
    }
    copiedAny = true;
    std::optional<ItemInfo> sourceBefore;
    if (before) sourceBefore = *before;
    context.observer.itemDone(StepItem{step,
                                       sourceFolder,
                                       targetFolder,
                                       name,
                                       ItemOutcome::added,
                                       fileBytes(before),
                                       sourceBefore,
                                       {}});
  }
  settleCopies(context, targetFolder, copiedAny);
  return std::nullopt;
}

}  // namespace tarvo
