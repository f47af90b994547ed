#include "migration/copy_items.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <unordered_set>

#include "base/paths.h"
#include "base/shown_name.h"
#include "base/text.h"
#include "migration/content_compare.h"
#include "migration/folder_locations.h"
#include "migration/verification.h"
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

// A batch of copies is closed once it holds this many copies or bytes, or
// its lookup batch ends: few enough flushes that they cost little beside the
// copying, often enough that the observer hears of progress and a power cut
// takes little work with it. Its data is flushed while the next batch is
// copied; it is named before that batch's own flush begins.
constexpr std::size_t copyBatchItems = 1024;
constexpr std::uintmax_t copyBatchBytes = std::uintmax_t{256} << 20;
// The log lines of a batch's copies are written together, before the copies
// get their names, once they hold this many bytes, and before a copy large
// enough to take a while: one write for a few hundred small copies, where a
// write for each would cost about as much as the check of the copy.
constexpr std::size_t heldLogBytes = std::size_t{64} << 10;
constexpr std::uintmax_t announcedAtOnceBytes = std::uintmax_t{1} << 20;

// One candidate's outcome, held until its batch is settled.
struct PendingItem {
  std::size_t index = 0;  // in the step's names
  ItemOutcome outcome = ItemOutcome::added;
  std::uintmax_t bytes = 0;
  std::optional<ItemInfo> sourceBefore;
  std::uint64_t checkedCopy = 0;  // StepItem::checkedCopy
  StepResult failure;
  std::optional<std::size_t> copy;  // its place in the copy batch, for a copy to be named
};

// The copy loop of one step: the items of one folder into another, in
// batches (see copyNewItems).
class CopyLoop {
 public:
  CopyLoop(const StepContext& context, MigrationStep step,
           const std::filesystem::path& sourceFolder, const std::vector<std::string>& names,
           const std::filesystem::path& targetFolder, const CopyTexts& texts, FolderLooks* looked)
      : context_(context),
        files_(context.platform.files),
        step_(step),
        sourceFolder_(sourceFolder),
        names_(names),
        targetFolder_(targetFolder),
        shownSourceFolder_(shownPath(sourceFolder)),
        shownTargetFolder_(shownPath(targetFolder)),
        texts_(texts),
        looked_(looked),
        batch_(files_, targetFolder, context.temporaries) {}

  StepResult run() {
    context_.observer.itemsListed(step_, names_.size());
    for (std::size_t i = 0; i < names_.size(); ++i) {
      // Stopped on request: what is copied so far is named, nothing more.
      if (stopRequested(context_)) return stopped();
      if (i == lookupStart_ + taken_.size()) {
        // A batch of copies is closed with the looks it was chosen by.
        if (StepResult failed = lookupsEnded()) return failed;
        lookUp(i);
      }
      const std::size_t at = i - lookupStart_;
      // A name already in the target: told identical or conflicting, never
      // copied. A name the system refuses to show is tried, and its copy
      // fails with the reason.
      if (taken_[at]) {
        pending_.push_back(skipped(i, sourceInfos_[at], taken_[at]));
        continue;
      }
      // A copy after a closed batch: that batch's flush begins.
      if (closed_) {
        if (StepResult failed = rotate(at)) return failed;
      }
      if (StepResult failed = copy(i, at)) return failed;
      if (batch_.size() >= copyBatchItems || batchBytes_ >= copyBatchBytes) closed_ = true;
    }
    return settle();
  }

 private:
  std::filesystem::path sourceOf(std::size_t i) const {
    return appendingPathComponent(sourceFolder_, names_[i]);
  }
  std::filesystem::path destinationOf(std::size_t i) const {
    return appendingPathComponent(targetFolder_, names_[i]);
  }

  // The names of both sides are looked at up front, a batch at a time (many
  // at once where the file system can): a rerun finds most names taken and
  // needs nothing else, not even a path, to tell identical from conflicting.
  // Memory does not grow with the Library.
  void lookUp(std::size_t first) {
    lookupStart_ = first;
    // The batch's copies are made from and into the two folders as they
    // stand now, without their paths walked for each.
    const std::filesystem::path folders[] = {sourceFolder_, targetFolder_};
    folders_ = files_.holdFolders(folders);
    const std::span<const std::string> batch(names_.data() + first,
                                             std::min(lookupBatchSize, names_.size() - first));
    taken_ = takenIn(batch);
    // The first batch as the look before the loop found it, a moment ago.
    if (first == 0 && looked_ != nullptr && looked_->firstSources.size() == batch.size()) {
      sourceInfos_ = std::move(looked_->firstSources);
    } else {
      sourceInfos_ = files_.itemsIn(sourceFolder_, batch);
    }
    std::uintmax_t toCopy = 0;
    for (std::size_t k = 0; k < taken_.size(); ++k) {
      if (!taken_[k]) toCopy += fileBytes(sourceInfos_[k]);
    }
    context_.observer.bytesToCopy(step_, toCopy);
  }

  // What stands in the target under each of `batch`'s names. The target is
  // listed once for the step, and only the names it holds are looked at: on
  // a first run, none. A name made there after the listing is met when its
  // copy is named (never replacing anything) and told as any other taken
  // name. Where the target cannot be listed, every name is looked at.
  std::vector<Result<ItemInfo>> takenIn(std::span<const std::string> batch) {
    if (!targetListed_) {
      targetListed_ = true;
      Result<std::vector<std::string>> listed =
          looked_ != nullptr && looked_->targetNames
              ? Result<std::vector<std::string>>(std::move(*looked_->targetNames))
              : files_.directoryEntries(targetFolder_);
      if (listed) {
        targetNames_.emplace(std::make_move_iterator(listed->begin()),
                             std::make_move_iterator(listed->end()));
      }
    }
    if (!targetNames_) return files_.itemsIn(targetFolder_, batch);
    std::vector<Result<ItemInfo>> taken(batch.size(), Error{{}, ENOENT, Error::Operation::stat});
    std::vector<std::string> present;
    std::vector<std::size_t> where;
    for (std::size_t k = 0; k < batch.size(); ++k) {
      if (targetNames_->contains(batch[k])) {
        present.push_back(batch[k]);
        where.push_back(k);
      }
    }
    if (present.empty()) return taken;
    std::vector<Result<ItemInfo>> found = files_.itemsIn(targetFolder_, present);
    for (std::size_t k = 0; k < where.size(); ++k) taken[where[k]] = std::move(found[k]);
    return taken;
  }

  // The end of a run stopped on request: the copies made so far are
  // settled (a failure there is the news), then the stop is the step's end.
  StepResult stopped() {
    if (StepResult failed = settle()) return failed;
    return stoppedFailure();
  }

  PendingItem skipped(std::size_t i, const Result<ItemInfo>& source,
                      const Result<ItemInfo>& existing) const {
    const bool same = existing && sameAsSource(context_, sourceFolder_, targetFolder_, names_[i],
                                               source, *existing);
    return PendingItem{i,
                       same ? ItemOutcome::skippedIdentical : ItemOutcome::skippedConflict,
                       fileBytes(source),
                       {},
                       0,
                       {},
                       {}};
  }

  // Copies item `i` (at `at` in its lookup batch) into the batch, unnamed or
  // under a temporary name, and checks the copy; the step's failure when it
  // failed or does not match.
  StepResult copy(std::size_t i, std::size_t at) {
    const std::filesystem::path source = sourceOf(i);
    // As the look of its batch found it, a moment ago: the copy is held to
    // the source as it was then, before it is named and after the run (a
    // source that changed since fails the check, and a rerun copies it).
    const Result<ItemInfo>& before = sourceInfos_[at];
    std::optional<ItemInfo> sourceBefore;
    if (before) sourceBefore = *before;
    // The line shows the two paths, though only the source's is made.
    const std::string shown = shownName(names_[i]);
    hold(formatted(texts_.copyingText, appendingPathComponentText(shownSourceFolder_, shown),
                   appendingPathComponentText(shownTargetFolder_, shown)),
         fileBytes(before));
    const auto fail = [&](StepFailure failure) -> StepResult {
      pending_.push_back(
          PendingItem{i, ItemOutcome::failed, fileBytes(before), {}, 0, failure, std::nullopt});
      // The copies before it in the batch are named first; should one of
      // them fail there, that failure comes first.
      if (StepResult earlier = settle(); earlier && *earlier != failure) return earlier;
      return failure;
    };
    if (batch_.size() == 0 && !reserved_) {
      // Noting that failed is never tried again: a failed flush may have
      // lost what it was to write, and the next flush would succeed all the
      // same.
      Status noted = notingFailure_ ? Status(std::move(*notingFailure_)) : reserveFrom(at);
      notingFailure_.reset();
      if (!noted) return fail(texts_.failure(source, destinationOf(i), noted.error()));
    }
    Result<std::filesystem::path> temporary =
        batch_.add(source, names_[i], before ? before->kind : ItemKind::other);
    // What the copy left out belongs to this copy alone, whatever comes of it.
    std::vector<std::string> notes = files_.takeCopyNotes();
    // The attributes the copy read of the source and of the copy, on their
    // descriptors: the check holds those to each other rather than reading
    // both files again.
    const std::optional<CopiedAttributes> attributes = files_.takeCopiedAttributes();
    // Stopped inside the copy: its unfinished file is gone; not a failure.
    if (!temporary && stopRequested(context_)) return stopped();
    if (!temporary) return fail(texts_.failure(source, destinationOf(i), temporary.error()));
    // Never named unless it matches its source: a source that changed or
    // shrank while it was copied leaves no copy behind, and a rerun copies
    // it whole once it has settled.
    // The usual outcome is told without the destination's path.
    std::uint64_t checkedCopy = 0;
    if (!attributes || !copyMatchesAsRead(sourceBefore, *attributes, &checkedCopy)) {
      if (std::optional<std::string> problem = copyProblem(
              files_, source, sourceBefore, *temporary, destinationOf(i), ContentCheck::sizeAndTime,
              0, &checkedCopy, attributes ? &*attributes : nullptr)) {
        batch_.discardLast();
        return fail(StepFailure(*problem));
      }
    }
    if (!notes.empty()) {
      writeHeld();  // the copy's own line first
      for (const std::string& note : notes) {
        context_.platform.log.write(formatted(copyNotKeptText, note));
      }
      notKept_.emplace(i, std::move(notes));
    }
    pending_.push_back(PendingItem{i,
                                   ItemOutcome::added,
                                   fileBytes(before),
                                   sourceBefore,
                                   checkedCopy,
                                   {},
                                   batch_.size() - 1});
    batchBytes_ += fileBytes(before);
    context_.observer.itemCopied(step_, names_[i], fileBytes(before));
    return std::nullopt;
  }

  // At the end of a lookup batch: the batch under way is closed (its flush
  // begins with the next copy), one closed already begins its flush, and
  // with no copy under way everything so far is settled. So the items held
  // never outlast a lookup batch or two.
  StepResult lookupsEnded() {
    if (batch_.size() == 0) return settle();
    if (!closed_) {
      closed_ = true;
      return std::nullopt;
    }
    return rotate();
  }

  // The closed batch's data is flushed on the batch's thread while the next
  // batch is copied, once the batch flushed before it is named.
  // `next`, when known, is where the next batch's first copy stands in its
  // lookup batch.
  StepResult rotate(std::optional<std::size_t> next = std::nullopt) {
    if (StepResult failed = finishFlushing()) return failed;
    // Every copy's line before its name; the lines of the next batch's
    // copies come after what the naming of this one tells.
    writeHeld();
    // The next batch's temporaries are noted before the flush begins: the
    // notes' own flush would wait for it. Should noting fail here, the next
    // copy fails with it (copy()), after this batch is named.
    bool noted = false;
    if (next) {
      Status reserved = reserveFrom(*next);
      noted = static_cast<bool>(reserved);
      if (!noted) notingFailure_ = reserved.error();
    }
    batch_.beginCommit();
    // The two lists trade places, each keeping its room for the next batch.
    std::swap(flushingItems_, pending_);
    pending_.clear();
    restartBatch();
    reserved_ = noted;
    return std::nullopt;
  }

  // Notes the temporaries of a batch whose first copy stands at `at` in its
  // lookup batch, all at once: one flush of the notes, none when every copy
  // is a file the batch holds unnamed.
  Status reserveFrom(std::size_t at) {
    std::size_t wanted = 0, files = 0;
    for (std::size_t j = at; j < taken_.size() && wanted < copyBatchItems; ++j) {
      if (taken_[j]) continue;
      ++wanted;
      if (sourceInfos_[j] && sourceInfos_[j]->kind == ItemKind::file) ++files;
    }
    Status noted = batch_.reserve(wanted, files);
    reserved_ = static_cast<bool>(noted);
    return noted;
  }

  // Makes every copy so far durable and named (the batch flushing, then the
  // one under way), and tells the observer the outcome of every item held
  // so far, in order, up to the first failure.
  StepResult settle() {
    if (StepResult failed = finishFlushing()) return failed;
    writeHeld();  // every copy's line before its name
    const CopyBatch::Committed committed = batch_.commit();
    restartBatch();
    StepResult failed = tellSettled(pending_, committed);
    pending_.clear();
    return failed;
  }

  // Waits for the flush of the batch begun (if any), names its copies and
  // tells their items. After a failure the batch under way is never named:
  // the loop ends, and its temporaries go with the CopyBatch.
  StepResult finishFlushing() {
    if (!batch_.committing()) return std::nullopt;
    const CopyBatch::Committed committed = batch_.finishCommit();
    StepResult failed = tellSettled(flushingItems_, committed);
    flushingItems_.clear();
    return failed;
  }

  void restartBatch() {
    closed_ = false;
    reserved_ = false;
    batchBytes_ = 0;
  }

  // Tells the outcome of `items`, whose copies `committed` settled, in
  // order, up to the first failure: the step's failure.
  StepResult tellSettled(std::vector<PendingItem>& items, const CopyBatch::Committed& committed) {
    StepResult failed;
    for (PendingItem& item : items) {
      if (item.copy) {
        const std::size_t slot = *item.copy;
        if (committed.failure && slot == committed.failedCopy) {
          item.outcome = ItemOutcome::failed;
          item.failure =
              texts_.failure(sourceOf(item.index), destinationOf(item.index), *committed.failure);
        } else if (committed.states[slot] == CopyBatch::State::destinationExists) {
          // An item took the name meanwhile: kept, and told as any other.
          PendingItem other = skipped(item.index,
                                      item.sourceBefore ? Result<ItemInfo>(*item.sourceBefore)
                                                        : files_.itemInfo(sourceOf(item.index)),
                                      files_.itemInfo(destinationOf(item.index)));
          item.outcome = other.outcome;
          item.sourceBefore.reset();
          item.checkedCopy = 0;
        }
      }
      tell(item);
      if (item.outcome == ItemOutcome::failed) {
        failed = item.failure;
        break;
      }
    }
    return failed;
  }

  // The log line that announces a copy of `bytes`, held with those of the
  // batch's other copies (see heldLogBytes).
  void hold(const std::string& line, std::uintmax_t bytes) {
    if (!held_.empty()) held_ += '\n';
    held_ += line;
    if (held_.size() >= heldLogBytes || bytes >= announcedAtOnceBytes) writeHeld();
  }
  // Writes the held lines, in one write.
  void writeHeld() {
    if (held_.empty()) return;
    context_.platform.log.announce(held_);
    held_.clear();
  }

  void tell(const PendingItem& item) {
    const auto notes = notKept_.find(item.index);
    context_.observer.itemDone(
        StepItem{step_, sourceFolder_, targetFolder_, names_[item.index], item.outcome, item.bytes,
                 item.sourceBefore, item.checkedCopy, item.failure, item.copy.has_value(),
                 notes == notKept_.end() || item.outcome != ItemOutcome::added
                     ? std::span<const std::string>()
                     : std::span<const std::string>(notes->second)});
    if (notes != notKept_.end()) notKept_.erase(notes);
  }

  const StepContext& context_;
  FileSystem& files_;
  MigrationStep step_;
  const std::filesystem::path& sourceFolder_;
  const std::vector<std::string>& names_;
  const std::filesystem::path& targetFolder_;
  // The two folders as a line shows them: a path shown is its folder shown,
  // a separator, and its name shown.
  const std::string shownSourceFolder_;
  const std::string shownTargetFolder_;
  const CopyTexts& texts_;
  FolderLooks* looked_;  // what was looked at before the loop, taken from once

  std::unique_ptr<FolderHold> folders_;  // held for the lookup batch's copies and names
  std::vector<Result<ItemInfo>> taken_, sourceInfos_;
  bool targetListed_ = false;
  std::optional<std::unordered_set<std::string>> targetNames_;  // the target's listing
  std::size_t lookupStart_ = 0;
  CopyBatch batch_;
  bool reserved_ = false;
  bool closed_ = false;  // the batch under way takes no more copies
  std::uintmax_t batchBytes_ = 0;
  std::vector<PendingItem> pending_;
  std::string held_;                        // log lines not yet written (hold)
  std::vector<PendingItem> flushingItems_;  // those of the batch whose commit was begun
  std::optional<Error> notingFailure_;      // the next batch's temporaries could not be noted
  // What the copies of the pending items left out, by item (few or none).
  std::map<std::size_t, std::vector<std::string>> notKept_;
};

}  // namespace

StepResult copyNewItems(const StepContext& context, MigrationStep step,
                        const std::filesystem::path& sourceFolder,
                        const std::vector<std::string>& names,
                        const std::filesystem::path& targetFolder, const CopyTexts& texts,
                        FolderLooks* looked) {
  return CopyLoop(context, step, sourceFolder, names, targetFolder, texts, looked).run();
}

}  // namespace tarvo
