#include "migration/verification.h"

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_set>

#include "base/paths.h"
#include "base/shown_name.h"
#include "base/text.h"
#include "migration/content_compare.h"
#include "migration/plist_merge.h"

namespace tarvo {

namespace {

std::string differs(const std::filesystem::path& copy, const std::filesystem::path& source,
                    std::string_view detail) {
  return formatted(verifyCopyDiffersText, shownPath(copy), shownPath(source), detail);
}

std::string unreadable(const std::filesystem::path& copy, const std::filesystem::path& source,
                       const std::filesystem::path& which, std::string_view detail) {
  return formatted(verifyCopyUnreadableText, shownPath(copy), shownPath(source), shownPath(which),
                   detail);
}

// The kept attributes among `all` (isKeptAttribute), in name order.
std::vector<ExtendedAttribute> keptOf(std::vector<ExtendedAttribute> all) {
  std::erase_if(all, [](const ExtendedAttribute& a) { return !isKeptAttribute(a.name); });
  std::sort(all.begin(), all.end(),
            [](const ExtendedAttribute& a, const ExtendedAttribute& b) { return a.name < b.name; });
  return all;
}

// Whether `a` and `b` hold the same kept attributes (isKeptAttribute), in
// whatever order. A file's attributes have distinct names.
bool sameKeptAttributes(const std::vector<ExtendedAttribute>& a,
                        const std::vector<ExtendedAttribute>& b) {
  // Beyond a few, sorting costs less than looking for each in the other.
  constexpr std::size_t comparedInPlace = 16;
  if (a.size() > comparedInPlace || b.size() > comparedInPlace) return keptOf(a) == keptOf(b);
  std::size_t kept = 0;
  for (const ExtendedAttribute& attribute : a) {
    if (!isKeptAttribute(attribute.name)) continue;
    ++kept;
    if (std::find(b.begin(), b.end(), attribute) == b.end()) return false;
  }
  return kept == static_cast<std::size_t>(std::count_if(
                     b.begin(), b.end(),
                     [](const ExtendedAttribute& each) { return isKeptAttribute(each.name); }));
}

// The kept attributes of `path`, in name order.
Result<std::vector<ExtendedAttribute>> keptAttributes(FileSystem& files,
                                                      const std::filesystem::path& path) {
  Result<std::vector<ExtendedAttribute>> all = files.extendedAttributes(path);
  if (!all) return all;
  return keptOf(std::move(*all));
}

// Whether the copy at `copy` (of kind `kind`) carries the kept attributes of
// `source`, and nothing of those namespaces that the source lacks; inside a
// folder every file and folder too (its entries are known to match). None
// when it does; else the verification's message, the copy shown as `shownAs`.
// `read`: the attributes of both as read a moment ago, which are not read
// again; null to read them.
std::optional<std::string> attributesProblem(FileSystem& files, const std::filesystem::path& source,
                                             const std::filesystem::path& copy, ItemKind kind,
                                             const std::filesystem::path& shownAs, int depth,
                                             const CopiedAttributes* read = nullptr) {
  // Links carry none of the kept namespaces; other items are not copied.
  if (kind != ItemKind::file && kind != ItemKind::folder) return std::nullopt;
  using Attributes = Result<std::vector<ExtendedAttribute>>;
  Attributes wanted =
      read != nullptr ? Attributes(keptOf(read->source)) : keptAttributes(files, source);
  if (!wanted) {
    return unreadable(shownAs, source, source,
                      formatted(verifyCannotBeReadText, wanted.error().description));
  }
  Attributes got = read != nullptr ? Attributes(keptOf(read->copy)) : keptAttributes(files, copy);
  if (!got) {
    return unreadable(shownAs, source, shownAs,
                      formatted(verifyCannotBeReadText, got.error().description));
  }
  if (*wanted != *got) {
    for (const ExtendedAttribute& attribute : *wanted) {
      if (std::find(got->begin(), got->end(), attribute) == got->end()) {
        return differs(shownAs, source,
                       formatted(verifyAttributeMissingText, shownName(attribute.name)));
      }
    }
    for (const ExtendedAttribute& attribute : *got) {
      if (std::find(wanted->begin(), wanted->end(), attribute) == wanted->end()) {
        return differs(shownAs, source,
                       formatted(verifyOtherAttributeText, shownName(attribute.name)));
      }
    }
  }
  // Far deeper than any real item; the comparison of contents has the same bound.
  constexpr int maxDepth = 256;
  if (kind != ItemKind::folder || depth >= maxDepth) return std::nullopt;
  Result<std::vector<std::string>> names = files.directoryEntries(source);
  if (!names) {
    return unreadable(shownAs, source, source,
                      formatted(verifyCannotBeReadText, names.error().description));
  }
  for (const std::string& name : *names) {
    const std::filesystem::path inner = appendingPathComponent(source, name);
    Result<ItemInfo> info = files.itemInfo(inner);
    if (!info) {
      return unreadable(shownAs, source, inner,
                        formatted(verifyCannotBeReadText, info.error().description));
    }
    if (std::optional<std::string> problem =
            attributesProblem(files, inner, appendingPathComponent(copy, name), info->kind,
                              appendingPathComponent(shownAs, name), depth + 1)) {
      return problem;
    }
  }
  return std::nullopt;
}

// The two items as looked at a moment ago, from their folders
// (FileSystem::itemsIn); null, or a look that failed, to look again by path.
struct Looked {
  const Result<ItemInfo>* source = nullptr;
  const Result<ItemInfo>* copy = nullptr;
};

Result<ItemInfo> lookedOr(FileSystem& files, const Result<ItemInfo>* looked,
                          const std::filesystem::path& path) {
  // A failed look is made again by path: its error then names the item.
  if (looked != nullptr && *looked) return **looked;
  return files.itemInfo(path);
}

// Whether a file copy checked before it was named (its inode is
// `provenCopy`) is still that copy of the unchanged source, by the two looks
// alone: its attributes were held to the source's then, and nothing of the
// run set them since. Such a copy needs nothing else, not even a path.
bool provenByLooks(const std::optional<ItemInfo>& sourceBefore, const Result<ItemInfo>& now,
                   const Result<ItemInfo>& copied, ContentCheck check, std::uint64_t provenCopy) {
  return provenCopy != 0 && check == ContentCheck::sizeAndTime && now && copied &&
         now->kind == ItemKind::file && copied->kind == ItemKind::file &&
         (!sourceBefore || sameVersion(*sourceBefore, *now)) && copied->size == now->size &&
         copied->modifiedNanoseconds == now->modifiedNanoseconds && copied->inode == provenCopy;
}

std::optional<std::string> copyProblemOf(FileSystem& files, const std::filesystem::path& source,
                                         const std::optional<ItemInfo>& sourceBefore,
                                         const std::filesystem::path& copy,
                                         const std::filesystem::path& shownAs, ContentCheck check,
                                         std::uint64_t provenCopy, std::uint64_t* checkedCopy,
                                         const CopiedAttributes* attributes, Looked looked) {
  // An unreadable copy is named by its final name too.
  const auto shown = [&](const std::filesystem::path& which) {
    return which == copy ? shownAs : which;
  };
  Result<ItemInfo> now = lookedOr(files, looked.source, source);
  if (!now) {
    return unreadable(shownAs, source, source,
                      formatted(verifyCannotBeReadText, now.error().description));
  }
  if (sourceBefore && !sameVersion(*sourceBefore, *now)) {
    return differs(shownAs, source, verifySourceChangedText);
  }
  if (now->kind == ItemKind::file && check == ContentCheck::sizeAndTime) {
    // Identity, size and time, without reading: the copy keeps all but the
    // identity of its source.
    Result<ItemInfo> copied = lookedOr(files, looked.copy, copy);
    if (!copied) {
      return unreadable(shownAs, source, shownAs,
                        formatted(verifyCannotBeReadText, copied.error().description));
    }
    if (copied->kind != ItemKind::file) return differs(shownAs, source, verifyNotAFileText);
    if (copied->size != now->size) {
      return differs(shownAs, source, sizeDifference(copied->size, now->size));
    }
    if (copied->modifiedNanoseconds != now->modifiedNanoseconds) {
      return differs(shownAs, source, verifyOtherTimeText);
    }
    if (provenByLooks(sourceBefore, now, copied, check, provenCopy)) return std::nullopt;
    std::optional<std::string> problem =
        attributesProblem(files, source, copy, now->kind, shownAs, 0, attributes);
    if (!problem && checkedCopy != nullptr) *checkedCopy = copied->inode;
    return problem;
  }
  const ContentComparison comparison = compareContents(files, source, copy, check);
  switch (comparison.match) {
    case ContentMatch::identical:
      return attributesProblem(files, source, copy, now->kind, shownAs, 0, attributes);
    case ContentMatch::different:
      return differs(shownAs, source, comparison.detail);
    case ContentMatch::unreadable:
      break;
  }
  return unreadable(shownAs, source, shown(comparison.unreadable), comparison.detail);
}

}  // namespace

bool copyMatchesAsRead(const std::optional<ItemInfo>& sourceBefore,
                       const CopiedAttributes& attributes, std::uint64_t* checkedCopy) {
  if (!attributes.sourceStatus || !attributes.copyStatus) return false;
  const ItemInfo& now = *attributes.sourceStatus;
  const ItemInfo& copied = *attributes.copyStatus;
  if (now.kind != ItemKind::file || copied.kind != ItemKind::file) return false;
  if (sourceBefore && !sameVersion(*sourceBefore, now)) return false;
  if (copied.size != now.size || copied.modifiedNanoseconds != now.modifiedNanoseconds) {
    return false;
  }
  if (!sameKeptAttributes(attributes.source, attributes.copy)) return false;
  if (checkedCopy != nullptr) *checkedCopy = copied.inode;
  return true;
}

std::optional<std::string> copyProblem(FileSystem& files, const std::filesystem::path& source,
                                       const std::optional<ItemInfo>& sourceBefore,
                                       const std::filesystem::path& copy,
                                       const std::filesystem::path& shownAs, ContentCheck check,
                                       std::uint64_t provenCopy, std::uint64_t* checkedCopy,
                                       const CopiedAttributes* attributes) {
  // The usual outcome first, without a look or a message.
  if (check == ContentCheck::sizeAndTime && attributes != nullptr &&
      copyMatchesAsRead(sourceBefore, *attributes, checkedCopy)) {
    return std::nullopt;
  }
  // The status the copy read on its descriptors, as a look at the two names
  // would have found them a moment later.
  std::optional<Result<ItemInfo>> sourceStatus, copyStatus;
  Looked looked;
  if (attributes != nullptr && attributes->sourceStatus && attributes->copyStatus) {
    looked.source = &sourceStatus.emplace(*attributes->sourceStatus);
    looked.copy = &copyStatus.emplace(*attributes->copyStatus);
  }
  return copyProblemOf(files, source, sourceBefore, copy, shownAs, check, provenCopy, checkedCopy,
                       attributes, looked);
}

namespace {

// The added items of a step are looked at this many at a time.
constexpr std::size_t verifiedBatchSize = 4096;

// Checks the added items of `step`, in order, a batch at a time: each batch's
// copies and their sources are looked at from their two folders, without a
// path walked for each (FileSystem::itemsIn). `fail` takes each message.
void verifyCopies(FileSystem& files, StepReport& step, ContentCheck check,
                  const std::function<void(std::string)>& fail) {
  std::vector<ReportedItem*> added;
  for (ReportedItem& item : step.items) {
    if (item.outcome == ItemOutcome::added) added.push_back(&item);
  }
  for (std::size_t first = 0; first < added.size(); first += verifiedBatchSize) {
    const std::size_t end = std::min(added.size(), first + verifiedBatchSize);
    std::vector<std::string> names;
    names.reserve(end - first);
    for (std::size_t i = first; i < end; ++i) names.push_back(added[i]->name);
    const std::vector<Result<ItemInfo>> sources =
        files.itemsIn(step.sourceFolder.value_or(std::filesystem::path()), names);
    const std::vector<Result<ItemInfo>> copies =
        files.itemsIn(step.targetFolder.value_or(std::filesystem::path()), names);
    for (std::size_t i = first; i < end; ++i) {
      ReportedItem& item = *added[i];
      // The usual outcome, told without a path made for either item.
      if (provenByLooks(item.sourceBefore, sources[i - first], copies[i - first], check,
                        item.checkedCopy)) {
        continue;
      }
      const std::filesystem::path copy = step.destinationOf(item);
      if (std::optional<std::string> message = copyProblemOf(
              files, step.sourceOf(item), item.sourceBefore, copy, copy, check, item.checkedCopy,
              nullptr, nullptr, Looked{&sources[i - first], &copies[i - first]})) {
        item.outcome = ItemOutcome::failed;
        item.failure = *message;
        fail(*message);
      }
    }
  }
}

std::optional<std::string> verifyIndex(FileSystem& files, const IndexChange& change,
                                       ContentCheck check) {
  if (check == ContentCheck::sizeAndTime) {
    Result<ItemInfo> written = files.itemInfo(change.target);
    if (!written) {
      return formatted(verifyIndexDoesNotLoadText, shownPath(change.target),
                       written.error().description);
    }
    std::optional<std::uintmax_t> expected = change.writtenBytes;
    if (change.action == IndexAction::copiedWhole) {
      // A source index reached through a link was copied as the file it names.
      Result<ItemInfo> source = files.fileInfo(change.source);
      if (source) expected = source->size;
    }
    if (!expected || (written->kind == ItemKind::file && written->size == *expected)) {
      return std::nullopt;
    }
    if (written->kind != ItemKind::file) {
      return formatted(verifyIndexReplacedText, shownPath(change.target));
    }
    // Another size: cut short, or changed since by another writer of the
    // index (the merge lets such a writer in, see replaceFileIfUnchanged).
    // Either way it must load and still hold what was added.
  }
  Result<plist::Array> loaded = loadPlistArray(files, change.target);
  if (!loaded) {
    return formatted(verifyIndexDoesNotLoadText, shownPath(change.target),
                     loaded.error().description);
  }
  std::unordered_set<plist::Value, plist::ValueHash> present(loaded->begin(), loaded->end());
  for (const plist::Value& entry : change.addedEntries) {
    if (!present.contains(entry)) {
      return formatted(verifyIndexEntryMissingText, shownPath(change.target));
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> verifyMigration(FileSystem& files, std::vector<StepReport>& steps,
                                         ContentCheck check) {
  std::vector<std::string> failures;
  for (StepReport& step : steps) {
    auto fail = [&](std::string message) {
      if (!step.failure) step.failure = message;
      failures.push_back(std::move(message));
    };
    verifyCopies(files, step, check, fail);
    if (step.index && (step.index->action == IndexAction::merged ||
                       step.index->action == IndexAction::copiedWhole)) {
      if (std::optional<std::string> message = verifyIndex(files, *step.index, check)) {
        step.index->action = IndexAction::failed;
        step.index->message = *message;
        fail(*message);
      }
    }
  }
  return failures;
}

}  // namespace tarvo
