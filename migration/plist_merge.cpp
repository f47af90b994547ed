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
#include <string>
#include <system_error>
#include <thread>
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

// Makes each entry what it reads back as from the XML index; the reason,
// naming the entry, when one cannot be written there at all.
std::optional<std::string> toIndexForm(plist::Array& list, const std::filesystem::path& from) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (std::optional<std::string> problem = plist::toWrittenForm(list[i], plist::Format::xml)) {
      return formatted(entryNotWritableText, i + 1, shownPath(from), *problem);
    }
  }
  return std::nullopt;
}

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
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = 0; i < source.size(); ++i) {
      const std::uint64_t hash = plist::hashValue(source[i]);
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
      if (kept != i) source_[kept] = std::move(source_[i]);
      ++kept;
    }
    source_.erase(source_.begin() + static_cast<std::ptrdiff_t>(kept), source_.end());
    anyTaken_ = false;
  }

 private:
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t indexPlusOne = 0;
  };
  plist::Array& source_;
  std::vector<bool> taken_;
  std::vector<Slot> slots_;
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
  const Platform& platform = context.platform;
  const KindTexts texts = textsFor(kind);
  IndexChange change;
  change.step =
      kind == PlistMergeKind::library ? MigrationStep::library : MigrationStep::userStamps;
  change.source = sourceIndexURL;
  change.target = targetIndexURL;
  auto report = [&](IndexAction action, StepResult result) {
    change.action = action;
    if (result) {
      change.message = result->message;
      change.cause = result->cause;
      change.addedEntries.clear();
    }
    context.observer.indexTaken(std::move(change));
    return result;
  };
  const std::string saveFailure = formatted(texts.saveFailure, shownPath(targetIndexURL));

  for (int attempt = 1;; ++attempt) {
    // Another writer changed the target between the read and the
    // replacement: read and merge again, the source list as well (the merge
    // took its elements), a bounded number of times. It only assigns the
    // source list, which a merge of an earlier attempt has moved from.
    auto again = [&]() -> StepResult {  // NOLINT(bugprone-use-after-move)
      if (attempt >= maxMergeAttempts) {
        return StepFailure(saveFailure, std::string(keptChangingText));
      }
      platform.log.write(formatted(targetChangedText, shownPath(targetIndexURL)));
      Result<plist::Array> reloaded = loadPlistArray(platform.files, sourceIndexURL);
      if (!reloaded) return StepFailure(saveFailure, causeOf(reloaded.error()));
      sourceList = std::move(*reloaded);
      return std::nullopt;
    };

    // The version read; the merged list replaces the target only while the
    // target is still that version.
    const Result<ItemInfo> version = platform.files.fileInfo(targetIndexURL);
    std::optional<SourceRepeats> repeats(std::in_place, sourceList);
    Result<plist::Array> targetList =
        loadPlistArray(platform.files, targetIndexURL,
                       [&repeats](const plist::Value& element) { repeats->inTarget(element); });
    if (!targetList && repeats->anyTaken()) {
      // Not merged after all: the source list is wanted whole again.
      Result<plist::Array> reloaded = loadPlistArray(platform.files, sourceIndexURL);
      if (!reloaded) {
        return report(IndexAction::failed,
                      StepFailure(formatted(texts.copyFailure, shownPath(sourceIndexURL),
                                            shownPath(targetIndexURL)),
                                  causeOf(reloaded.error())));
      }
      sourceList = std::move(*reloaded);
    }
    if (!targetList) {
      const std::string copyFailure =
          formatted(texts.copyFailure, shownPath(sourceIndexURL), shownPath(targetIndexURL));
      // One write: the note and "Copying into this location" are two lines
      // that must stay together.
      platform.log.announce(formatted(texts.targetNote, shownPath(targetIndexURL)));
      // The source file is copied as it is (its own format); the loaded list
      // is not used. A damaged target still stands, so the copy fails and
      // keeps it; so does a link there that leads nowhere. A source index
      // reached through a link is copied as the file it names, never as a
      // link into the source's data.
      const bool stoodThere = platform.files.itemExists(targetIndexURL);
      Result<CopyOutcome> copied =
          copyItemSafely(platform.files, fileBehindLinks(platform.files, sourceIndexURL),
                         targetIndexURL, context.temporaries);
      if (!copied) {
        return report(IndexAction::failed, StepFailure(copyFailure, causeOf(copied.error())));
      }
      if (*copied != CopyOutcome::copied) {
        // Absent when it was read, there now: another writer made it.
        if (!version && isAbsent(version.error()) && !stoodThere) {
          if (StepResult failed = again()) return report(IndexAction::failed, std::move(failed));
          continue;
        }
        return report(IndexAction::failed, StepFailure(copyFailure, std::strerror(EEXIST)));
      }
      change.addedEntries = std::move(sourceList);
      return report(IndexAction::copiedWhole, std::nullopt);
    }
    if (!version) {
      // Read, but not looked at: it came or changed in between.
      if (StepResult failed = again()) return report(IndexAction::failed, std::move(failed));
      continue;
    }

    // Checked before the merge: nothing is written when an entry cannot be.
    for (auto [list, from] :
         {std::pair{&*targetList, &targetIndexURL}, std::pair{&sourceList, &sourceIndexURL}}) {
      if (std::optional<std::string> problem = toIndexForm(*list, *from)) {
        return report(IndexAction::failed, StepFailure(saveFailure, *problem));
      }
    }
    repeats->dropTaken();
    repeats.reset();

    std::size_t kept = 0;
    const std::size_t targetSize = targetList->size();
    plist::Value mergedList(mergePlistArrays(std::move(*targetList), std::move(sourceList), &kept));
    // Nothing added and no repeat dropped: the list to write is the target's
    // own, and a rerun often finds the file already holding exactly its text.
    const bool unchanged = kept == targetSize && mergedList.asArray()->size() == targetSize;
    // The "New plist is" line and the new file are made from the same list,
    // at the same time: a long list's description costs about half of what
    // writing it does. Both only read the list; the step returns once both
    // are done, so the line stands in the log before anything the caller
    // logs. Both go out in pieces: neither text is ever held whole.
    auto logNewList = [&platform, &mergedList] {
      platform.log.announceInPieces([&mergedList](const Log::Put& put) {
        // The text around its slot, the description in between.
        const std::size_t slot = newPlistIsText.find("{}");
        const std::string_view after = newPlistIsText.substr(slot + 2);
        if (put(newPlistIsText.substr(0, slot)) &&
            plist::describeOrderedSet(*mergedList.asArray(), put) && !after.empty()) {
          (void)put(after);
        }
      });
    };
    std::optional<std::thread> describing;
    if (mergedList.asArray()->size() >= concurrentDescriptionSize) {
      try {
        describing.emplace(logNewList);
      } catch (const std::system_error&) {
        // No thread to be had: the line is written first, as for short lists.
      }
    }
    if (!describing) logNewList();
    std::uintmax_t written = 0;
    bool tooLarge = false;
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
    // A file that already holds exactly the text to write is left as it is:
    // the same bytes, without a replacement to wait for.
    const Result<bool> alreadyThere =
        unchanged ? platform.files.holdsExactly(targetIndexURL, xml) : Result<bool>(false);
    const Status replaced = alreadyThere && *alreadyThere
                                ? Status()
                                : replaceFileIfUnchanged(platform.files, targetIndexURL, xml,
                                                         *version, context.temporaries);
    if (describing) describing->join();
    if (!replaced && replaced.error().code == ESTALE) {
      if (StepResult failed = again()) return report(IndexAction::failed, std::move(failed));
      continue;
    }
    if (!replaced) {
      const std::string cause = tooLarge && replaced.error().code == EFBIG
                                    ? formatted(mergedTooLargeText, plist::maxFileSize >> 20)
                                    : causeOf(replaced.error());
      return report(IndexAction::failed, StepFailure(saveFailure, cause));
    }
    change.writtenBytes = written;
    // Written and described: the new entries move to the report, uncopied.
    plist::Array& merged = *mergedList.asArray();
    change.addedEntries.assign(
        std::make_move_iterator(merged.begin() + static_cast<std::ptrdiff_t>(kept)),
        std::make_move_iterator(merged.end()));
    return report(IndexAction::merged, std::nullopt);
  }
}

plist::Array mergePlistArrays(plist::Array targetList, plist::Array sourceList,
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
  auto add = [&](plist::Value& candidate) {
    merged.push_back(std::move(candidate));
    const std::size_t index = merged.size() - 1;
    const std::uint64_t hash = hashAt(index);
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
  for (plist::Value& element : targetList) add(element);
  if (keptFromTarget != nullptr) *keptFromTarget = merged.size();
  for (plist::Value& element : sourceList) add(element);
  return merged;
}

}  // namespace tarvo
