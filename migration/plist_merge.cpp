#include "migration/plist_merge.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/shown_name.h"
#include "base/text.h"
#include "migration/copy_items.h"
#include "platform/safe_files.h"

namespace tarvo {

namespace {

struct KindTexts {
  std::string_view targetNote;
  std::string_view copyFailure;
  std::string_view saveFailure;
};

KindTexts textsFor(PlistMergeKind kind) {
  switch (kind) {
    case PlistMergeKind::library:
      return {couldntLoadTargetLibraryPlistText, couldntCopyLibraryPlistText,
              couldntSaveLibraryPlistText};
    case PlistMergeKind::userStamps:
      break;
  }
  return {couldntLoadTargetStampsPlistText, couldntCopyUserStampsPlistText,
          couldntSaveUserStampsPlistText};
}

// How often a target index that another writer keeps changing is read and
// merged again before the step gives up.
constexpr int maxMergeAttempts = 5;
constexpr std::string_view keptChangingText =
    "another program kept changing it while it was merged (5 tries)";
// The entry's number (from 1), the index it comes from, and what it holds
// that XML cannot.
constexpr std::string_view entryNotWritableText = "entry {} of {} holds {}";
constexpr std::string_view rootNotArrayText = "the root of {} is not an array";
// The most MiB of an index that is read.
constexpr std::string_view mergedTooLargeText =
    "the merged index would be larger than the {} MiB that are read back";

// From this many entries on, the log line of the merged list is made on a
// thread of its own while the file is written; below, a thread would cost
// more than it saves.
constexpr std::size_t concurrentDescriptionSize = 4096;

// Hash and equality of positions in one array, by the values stored there, so
// that the set of seen elements holds indices instead of copies.
struct ElementAtHash {
  const plist::Array* elements;
  std::size_t operator()(std::size_t i) const { return plist::hashValue((*elements)[i]); }
};
struct ElementAtEqual {
  const plist::Array* elements;
  bool operator()(std::size_t a, std::size_t b) const { return (*elements)[a] == (*elements)[b]; }
};

// The source's elements, looked up by value while the target index is read:
// a source element equal to one the target holds is a repeat that the
// ordered union drops, so it is freed as soon as that target element is
// read, and the memory it took holds the target's next elements instead of
// fresh pages. Freed elements keep their place (as empty values, so that the
// entries keep their numbers) until dropTaken. Equality here is of the
// values as read: an element equal to a target's once written but not as
// read stays, and the union drops it as before.
class SourceRepeats {
 public:
  explicit SourceRepeats(plist::Array& source) : source_(source), taken_(source.size(), false) {
    if (source.size() >= std::numeric_limits<std::uint32_t>::max()) return;  // not worth it
    slots_.resize(std::bit_ceil(std::max<std::size_t>(8, source.size() + source.size() / 2 + 1)));
    sourceHashes_.resize(source.size());
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = 0; i < source.size(); ++i) {
      const std::uint64_t hash = plist::hashValue(source[i]);
      sourceHashes_[i] = hash;
      const auto tag = static_cast<std::uint32_t>(hash >> 32);
      for (std::size_t at = static_cast<std::size_t>(hash) & mask;; at = (at + 1) & mask) {
        Slot& slot = slots_[at];
        if (slot.indexPlusOne == 0) {
          slot = Slot{tag, static_cast<std::uint32_t>(i + 1)};
          break;
        }
        // A repeat within the source: its first element stands for it.
        if (slot.tag == tag && source[slot.indexPlusOne - 1] == source[i]) break;
      }
    }
  }

  // An element of the target, as read.
  void inTarget(const plist::Value& element) {
    if (slots_.empty()) return;
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t hash = plist::hashValue(element);
    targetHashes_.push_back(hash);
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t at = static_cast<std::size_t>(hash) & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.indexPlusOne == 0) return;
      const std::size_t i = slot.indexPlusOne - 1;
      if (slot.tag != tag) continue;
      if (taken_[i]) {
        // Freed before for an equal target element, or a different value
        // whose hash agrees: the slot no longer tells which, so look on.
        continue;
      }
      if (source_[i] == element) {
        source_[i] = plist::Value();
        taken_[i] = true;
        anyTaken_ = true;
        return;
      }
    }
  }

  bool anyTaken() const { return anyTaken_; }

  // Removes the freed elements from the source list.
  void dropTaken() {
    if (!anyTaken_) return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < source_.size(); ++i) {
      if (taken_[i]) continue;
      if (kept != i) {
        source_[kept] = std::move(source_[i]);
        if (!sourceHashes_.empty()) sourceHashes_[kept] = sourceHashes_[i];
      }
      ++kept;
    }
    source_.erase(source_.begin() + static_cast<std::ptrdiff_t>(kept), source_.end());
    if (!sourceHashes_.empty()) sourceHashes_.resize(kept);
    anyTaken_ = false;
  }

  // The hashes of the source's elements and of the target's as read, in
  // their order (none where the list was not looked at), so that the union
  // does not make them again; whoever changes an element makes its hash
  // again.
  std::vector<std::uint64_t>& sourceHashes() { return sourceHashes_; }
  std::vector<std::uint64_t>& targetHashes() { return targetHashes_; }

 private:
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t indexPlusOne = 0;
  };
  plist::Array& source_;
  std::vector<bool> taken_;
  std::vector<Slot> slots_;
  std::vector<std::uint64_t> sourceHashes_;
  std::vector<std::uint64_t> targetHashes_;
  bool anyTaken_ = false;
};
// The file that `path` names, its links followed (each link's text read from
// where the link stands); `path` itself when it is no link. A chain longer than
// the system follows is left to the copy, which then copies a link and fails
// the verification rather than loop.
std::filesystem::path fileBehindLinks(FileSystem& files, std::filesystem::path path) {
  constexpr int maxLinks = 40;  // as the system's own limit (ELOOP)
  for (int followed = 0; followed < maxLinks; ++followed) {
    const std::optional<std::string> text = files.symbolicLinkTarget(path);
    if (!text) return path;
    const std::filesystem::path next(*text);
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return path;
}

// The ordered union of mergePlistArrays, with the hash of each element given
// where it is known (the hashes of a list, in its order, or none for a list
// whose hashes are made here).
plist::Array orderedUnion(plist::Array targetList, std::span<const std::uint64_t> targetHashes,
                          plist::Array sourceList, std::span<const std::uint64_t> sourceHashes,
                          std::size_t* keptFromTarget) {
  plist::Array merged;
  const std::size_t total = targetList.size() + sourceList.size();
  merged.reserve(total);
  const ElementAtHash hashAt{&merged};
  const ElementAtEqual equalAt{&merged};
  // Each candidate is moved to the end of `merged` and kept only when no equal
  // element is already there; the hash of an index reads the moved value, so
  // no element is copied.
  if (total >= std::numeric_limits<std::uint32_t>::max()) {
    std::unordered_set<std::size_t, ElementAtHash, ElementAtEqual> seen(total, hashAt, equalAt);
    auto add = [&](plist::Value& candidate) {
      merged.push_back(std::move(candidate));
      if (!seen.insert(merged.size() - 1).second) merged.pop_back();
    };
    for (plist::Value& element : targetList) add(element);
    if (keptFromTarget != nullptr) *keptFromTarget = merged.size();
    for (plist::Value& element : sourceList) add(element);
    return merged;
  }
  // The usual case, several times quicker than a node-based set: an
  // open-addressing table (linear probing, at most two thirds full) of 8-byte
  // slots, each the index + 1 of a kept element (0: free) and the high half
  // of its hash, so that values are compared only when the hashes agree.
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t indexPlusOne = 0;
  };
  const std::size_t slotCount = std::bit_ceil(std::max<std::size_t>(8, total + total / 2 + 1));
  const std::size_t mask = slotCount - 1;
  std::vector<Slot> slots(slotCount);
  auto add = [&](plist::Value& candidate, std::span<const std::uint64_t> hashes, std::size_t i) {
    merged.push_back(std::move(candidate));
    const std::size_t index = merged.size() - 1;
    const std::uint64_t hash = hashes.empty() ? hashAt(index) : hashes[i];
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t at = static_cast<std::size_t>(hash) & mask;; at = (at + 1) & mask) {
      Slot& slot = slots[at];
      if (slot.indexPlusOne == 0) {
        slot = Slot{tag, static_cast<std::uint32_t>(index + 1)};
        return;
      }
      if (slot.tag == tag && equalAt(slot.indexPlusOne - 1, index)) {
        merged.pop_back();
        return;
      }
    }
  };
  for (std::size_t i = 0; i < targetList.size(); ++i) add(targetList[i], targetHashes, i);
  if (keptFromTarget != nullptr) *keptFromTarget = merged.size();
  for (std::size_t i = 0; i < sourceList.size(); ++i) add(sourceList[i], sourceHashes, i);
  return merged;
}

// One merge of a source list into a target index, as mergeIntoTargetPlist
// describes it, in its jobs: the retry loop (run, readAgain), the whole-file
// copy where the target does not load (copyWhole), the check of the entries
// (checkEntries), the union (merge), and the write or its skip
// (writeMerged), during which a second thread, `describing`, writes the
// "New plist is" line (logNewList).
class IndexMerge {
 public:
  IndexMerge(const StepContext& context, PlistMergeKind kind, plist::Array sourceList,
             const std::filesystem::path& sourceIndexURL,
             const std::filesystem::path& targetIndexURL)
      : context_(context),
        platform_(context.platform),
        texts_(textsFor(kind)),
        sourceList_(std::move(sourceList)),
        sourceURL_(sourceIndexURL),
        targetURL_(targetIndexURL),
        saveFailure_(formatted(texts_.saveFailure, shownPath(targetIndexURL))) {
    change_.step =
        kind == PlistMergeKind::library ? MigrationStep::library : MigrationStep::userStamps;
    change_.source = sourceIndexURL;
    change_.target = targetIndexURL;
  }

  // Reads the target and merges, again while another writer changes it.
  StepResult run() {
    for (attempt_ = 1;; ++attempt_) {
      // The version read; the merged list replaces the target only while
      // the target is still that version.
      const Result<ItemInfo> version = platform_.files.fileInfo(targetURL_);
      repeats_.emplace(sourceList_);
      Result<plist::Array> targetList =
          loadPlistArray(platform_.files, targetURL_,
                         [this](const plist::Value& element) { repeats_->inTarget(element); });
      Outcome outcome = !targetList ? copyWhole(version)
                        : !version  ? readAgain()
                                    : merge(std::move(*targetList), *version);
      if (outcome.done) return report(outcome.action, std::move(outcome.result));
    }
  }

 private:
  // What an attempt came to: the step's result, or another attempt.
  struct Outcome {
    bool done = true;
    IndexAction action = IndexAction::failed;
    StepResult result;
  };
  static Outcome failed(StepResult result) {
    return {true, IndexAction::failed, std::move(result)};
  }

  StepResult report(IndexAction action, StepResult result) {
    change_.action = action;
    if (result) {
      change_.message = result->message;
      change_.cause = result->cause;
      change_.addedEntries.clear();
    }
    context_.observer.indexTaken(std::move(change_));
    return result;
  }

  // Another writer changed the target between the read and the
  // replacement: read and merge again, the source list as well (the merge
  // took its elements), a bounded number of times.
  Outcome readAgain() {
    if (attempt_ >= maxMergeAttempts) {
      return failed(StepFailure(saveFailure_, std::string(keptChangingText)));
    }
    platform_.log.write(formatted(targetChangedText, shownPath(targetURL_)));
    Result<plist::Array> reloaded = loadPlistArray(platform_.files, sourceURL_);
    if (!reloaded) return failed(StepFailure(saveFailure_, causeOf(reloaded.error())));
    sourceList_ = std::move(*reloaded);
    return {false, IndexAction::failed, std::nullopt};
  }

  // The target did not load: the source file is copied as it is (its own
  // format); the loaded list is not used.
  Outcome copyWhole(const Result<ItemInfo>& version) {
    const std::string copyFailure =
        formatted(texts_.copyFailure, shownPath(sourceURL_), shownPath(targetURL_));
    if (repeats_->anyTaken()) {
      // Not merged after all: the source list is wanted whole again.
      Result<plist::Array> reloaded = loadPlistArray(platform_.files, sourceURL_);
      if (!reloaded) return failed(StepFailure(copyFailure, causeOf(reloaded.error())));
      sourceList_ = std::move(*reloaded);
    }
    // One write: the note and "Copying into this location" are two lines
    // that must stay together.
    platform_.log.announce(formatted(texts_.targetNote, shownPath(targetURL_)));
    // A damaged target still stands, so the copy fails and keeps it; so
    // does a link there that leads nowhere. A source index reached through
    // a link is copied as the file it names, never as a link into the
    // source's data.
    const bool stoodThere = platform_.files.itemExists(targetURL_);
    Result<CopyOutcome> copied =
        copyItemSafely(platform_.files, fileBehindLinks(platform_.files, sourceURL_), targetURL_,
                       context_.temporaries);
    if (!copied) return failed(StepFailure(copyFailure, causeOf(copied.error())));
    if (*copied != CopyOutcome::copied) {
      // Absent when it was read, there now: another writer made it.
      if (!version && isAbsent(version.error()) && !stoodThere) return readAgain();
      return failed(StepFailure(copyFailure, std::strerror(EEXIST)));
    }
    change_.addedEntries = std::move(sourceList_);
    return {true, IndexAction::copiedWhole, std::nullopt};
  }

  // Checked before the merge: nothing is written when an entry cannot be.
  // Each entry becomes what it reads back as from the XML index (the reason,
  // naming the entry, when one cannot be written there at all); the hash of
  // one that changes is made again.
  std::optional<std::string> checkEntries(plist::Array& targetList) {
    for (auto [list, from, hashes] :
         {std::tuple{&targetList, &targetURL_, &repeats_->targetHashes()},
          std::tuple{&sourceList_, &sourceURL_, &repeats_->sourceHashes()}}) {
      if (hashes->size() != list->size()) hashes->clear();  // not heard while read
      for (std::size_t i = 0; i < list->size(); ++i) {
        bool changed = false;
        if (std::optional<std::string> problem =
                plist::toWrittenForm((*list)[i], plist::Format::xml, &changed)) {
          return formatted(entryNotWritableText, i + 1, shownPath(*from), *problem);
        }
        if (changed && !hashes->empty()) (*hashes)[i] = plist::hashValue((*list)[i]);
      }
    }
    return std::nullopt;
  }

  Outcome merge(plist::Array targetList, const ItemInfo& version) {
    if (std::optional<std::string> problem = checkEntries(targetList)) {
      return failed(StepFailure(saveFailure_, *problem));
    }
    repeats_->dropTaken();
    std::size_t kept = 0;
    const std::size_t targetSize = targetList.size();
    plist::Value mergedList(orderedUnion(std::move(targetList), repeats_->targetHashes(),
                                         std::move(sourceList_), repeats_->sourceHashes(), &kept));
    repeats_.reset();
    // Nothing added and no repeat dropped: the list to write is the target's
    // own, and a rerun often finds the file already holding exactly its text.
    const bool unchanged = kept == targetSize && mergedList.asArray()->size() == targetSize;
    std::uintmax_t written = 0;
    bool tooLarge = false;
    const Status replaced = writeMerged(mergedList, unchanged, version, written, tooLarge);
    if (!replaced && replaced.error().code == ESTALE) return readAgain();
    if (!replaced) {
      const std::string cause = tooLarge && replaced.error().code == EFBIG
                                    ? formatted(mergedTooLargeText, plist::maxFileSize >> 20)
                                    : causeOf(replaced.error());
      return failed(StepFailure(saveFailure_, cause));
    }
    change_.writtenBytes = written;
    // Written and described: the new entries move to the report, uncopied.
    plist::Array& merged = *mergedList.asArray();
    change_.addedEntries.assign(
        std::make_move_iterator(merged.begin() + static_cast<std::ptrdiff_t>(kept)),
        std::make_move_iterator(merged.end()));
    return {true, IndexAction::merged, std::nullopt};
  }

  // Writes the "New plist is" line of the merged list.
  void logNewList(const plist::Value& mergedList) const {
    platform_.log.announceInPieces([&mergedList](const Log::Put& put) {
      // The text around its slot, the description in between.
      const std::size_t slot = newPlistIsText.find("{}");
      const std::string_view after = newPlistIsText.substr(slot + 2);
      if (put(newPlistIsText.substr(0, slot)) &&
          plist::describeOrderedSet(*mergedList.asArray(), put) && !after.empty()) {
        (void)put(after);
      }
    });
  }

  // The "New plist is" line and the new file are made from the same list,
  // at the same time, the line on the thread `describing`: a long list's
  // description costs about half of what writing it does. Both only read
  // the list; this returns once both are done, so the line stands in the
  // log before anything the caller logs. Both go out in pieces: neither
  // text is ever held whole. A file that already holds exactly the text to
  // write is left as it is: the same bytes, without a replacement to wait
  // for.
  Status writeMerged(const plist::Value& mergedList, bool unchanged, const ItemInfo& version,
                     std::uintmax_t& written, bool& tooLarge) const {
    std::optional<std::thread> describing;
    if (mergedList.asArray()->size() >= concurrentDescriptionSize) {
      try {
        describing.emplace([this, &mergedList] { logNewList(mergedList); });
      } catch (const std::system_error&) {
        // No thread to be had: the line is written first, as for short lists.
      }
    }
    if (!describing) logNewList(mergedList);
    FileContent xml([&mergedList, &written, &tooLarge](const FileContent::Put& put) {
      written = 0;  // counted afresh each time the text is made
      (void)plist::writeXml(mergedList, [&](std::string_view piece) {
        if (put(piece)) {
          written += piece.size();
          return true;
        }
        tooLarge = written + piece.size() > plist::maxFileSize;
        return false;
      });
    });
    // Nothing is written that would not read back: an index larger than the
    // reader takes fails the write, and the target stays as it was.
    xml.limitedTo(plist::maxFileSize);
    const Result<bool> alreadyThere =
        unchanged ? platform_.files.holdsExactly(targetURL_, xml) : Result<bool>(false);
    Status replaced = alreadyThere && *alreadyThere
                          ? Status()
                          : replaceFileIfUnchanged(platform_.files, targetURL_, xml, version,
                                                   context_.temporaries);
    if (describing) describing->join();
    return replaced;
  }

  const StepContext& context_;
  const Platform& platform_;
  const KindTexts texts_;
  plist::Array sourceList_;
  const std::filesystem::path& sourceURL_;
  const std::filesystem::path& targetURL_;
  const std::string saveFailure_;
  IndexChange change_;
  int attempt_ = 1;
  std::optional<SourceRepeats> repeats_;
};

}  // namespace

std::string_view indexFileName(PlistMergeKind kind) {
  return kind == PlistMergeKind::library ? libraryManifestFileName : userStampsIndexFileName;
}

Result<plist::Array> loadPlistArray(FileSystem& files, const std::filesystem::path& url,
                                    const std::function<void(const plist::Value&)>& eachElement) {
  // Read once through, mapped where the file system allows: only the few
  // megabytes being read stand in memory, beside the values made of them.
  Result<std::unique_ptr<FileText>> text = files.readFileText(url, plist::maxFileSize);
  if (!text) return text.error();
  FileText& bytes = **text;
  plist::ReadObservers observers;
  observers.passed = [&bytes](std::size_t offset) { bytes.passed(offset); };
  observers.rootElement = eachElement;
  Result<plist::Parsed> parsed = plist::parse(bytes.bytes(), observers);
  if (Status intact = bytes.intact(); !intact) return intact.error();
  text->reset();
  if (!parsed) return parsed.error();
  plist::Array* elements = parsed->root.asArray();
  if (elements == nullptr) return Error{formatted(rootNotArrayText, shownPath(url)), 0};
  return std::move(*elements);
}

SourcePlistLoad loadSourcePlist(const Platform& platform, PlistMergeKind kind,
                                const std::filesystem::path& sourceIndexURL) {
  if (kind == PlistMergeKind::library) {
    // Links followed: a link that leads nowhere is a manifest that is absent.
    Result<ItemInfo> info = platform.files.fileInfo(sourceIndexURL);
    if (!info && isAbsent(info.error())) {
      platform.log.write(
          formatted(couldntFindSourceLibraryManifestText, shownPath(sourceIndexURL)));
      return StepResult();
    }
    if (!info) {
      // There, as far as anyone can tell, but the system refuses it.
      return StepResult(
          StepFailure(formatted(couldntLoadSourceLibraryPlistText, shownPath(sourceIndexURL)),
                      causeOf(info.error())));
    }
  }
  Result<plist::Array> loaded = loadPlistArray(platform.files, sourceIndexURL);
  if (loaded) return std::move(*loaded);
  if (kind == PlistMergeKind::library) {
    // A manifest that is there but unreadable fails the step; the message is
    // returned, not logged.
    return StepResult(
        StepFailure(formatted(couldntLoadSourceLibraryPlistText, shownPath(sourceIndexURL)),
                    causeOf(loaded.error())));
  }
  platform.log.write(formatted(couldntLoadSourceStampsPlistText, shownPath(sourceIndexURL)));
  return StepResult();
}

StepResult mergeIntoTargetPlist(const StepContext& context, PlistMergeKind kind,
                                plist::Array sourceList,
                                const std::filesystem::path& sourceIndexURL,
                                const std::filesystem::path& targetIndexURL) {
  return IndexMerge(context, kind, std::move(sourceList), sourceIndexURL, targetIndexURL).run();
}

plist::Array mergePlistArrays(plist::Array targetList, plist::Array sourceList,
                              std::size_t* keptFromTarget) {
  return orderedUnion(std::move(targetList), {}, std::move(sourceList), {}, keptFromTarget);
}

}  // namespace tarvo
