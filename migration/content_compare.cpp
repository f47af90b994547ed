/*
 * Settles whether two items hold the same thing with the cheapest test that can tell: kind, then
 * link text or folder listing, then file size, modification time if allowed, and the bytes last.
 * The overload that takes only paths looks both items up and hands what it found to the other,
 * which does the comparing. For each folder entry that one calls back into the path overload, so
 * nested items are looked up as the walk reaches them. The first entry that is not identical ends
 * the walk, and its result travels up through the enclosing folders.
 */
#include "migration/content_compare.h"

#include <algorithm>
#include <vector>

#include "base/shown_name.h"

namespace tarvo {

namespace {

constexpr std::string_view sizeDiffersText = "size ";
constexpr std::string_view sizeDiffersMiddleText = " bytes, source ";
constexpr std::string_view sizeDiffersEndText = " bytes";
constexpr std::string_view contentDiffersText = "content differs";
constexpr std::string_view kindDiffersText = "one is a folder, the other is not";
constexpr std::string_view linkKindDiffersText = "one is a symbolic link, the other is not";
constexpr std::string_view otherKindText = "one of them is neither a file, a folder nor a link";
constexpr std::string_view linkTargetDiffersText = "the symbolic links point elsewhere";
constexpr std::string_view entriesDifferText = "the folders hold different entries";
constexpr std::string_view notReadableText = "cannot be read: ";

// For an entry deep in a folder, `path` is the entry's own path; the folders above add no prefix
// to the detail, so this path is what locates it.
ContentComparison unreadableItem(const std::filesystem::path& path, const std::string& why) {
  return {ContentMatch::unreadable, std::string(notReadableText) + why, path};
}

ContentComparison different(std::string_view why) {
  return {ContentMatch::different, std::string(why), {}};
}

}  // namespace

std::string sizeDifference(std::uintmax_t copySize, std::uintmax_t sourceSize) {
  return std::string(sizeDiffersText) + std::to_string(copySize) +
         std::string(sizeDiffersMiddleText) + std::to_string(sourceSize) +
         std::string(sizeDiffersEndText);
}

ContentComparison compareContents(FileSystem& files, const std::filesystem::path& original,
                                  const std::filesystem::path& copy, ContentCheck check) {
  Result<ItemInfo> a = files.itemInfo(original);
  if (!a) return unreadableItem(original, a.error().description);
  Result<ItemInfo> b = files.itemInfo(copy);
  if (!b) return unreadableItem(copy, b.error().description);
  return compareContents(files, original, *a, copy, *b, check);
}

ContentComparison compareContents(FileSystem& files, const std::filesystem::path& original,
                                  const ItemInfo& originalInfo, const std::filesystem::path& copy,
                                  const ItemInfo& copyInfo, ContentCheck check) {
  const ItemInfo* a = &originalInfo;
  const ItemInfo* b = &copyInfo;

  // Links first, as links: the copy of a link is a link with the same text,
  // whatever it points to (it may point nowhere).
  if (a->kind == ItemKind::link || b->kind == ItemKind::link) {
    if (a->kind != b->kind) return different(linkKindDiffersText);
    const std::optional<std::string> originalLink = files.symbolicLinkTarget(original);
    const std::optional<std::string> copyLink = files.symbolicLinkTarget(copy);
    if (!originalLink) return unreadableItem(original, "the link cannot be read");
    if (!copyLink) return unreadableItem(copy, "the link cannot be read");
    if (*originalLink != *copyLink) return different(linkTargetDiffersText);
    // A default ContentComparison already means identical, with no detail and no path.
    return {};
  }
  // Two items of kind other count as different even from each other: nothing here can compare what
  // they hold, so they are never called identical.
  if (a->kind == ItemKind::other || b->kind == ItemKind::other) return different(otherKindText);
  if (a->kind != b->kind) return different(kindDiffersText);

  if (a->kind == ItemKind::folder) {
    Result<std::vector<std::string>> namesA = files.directoryEntries(original);
    if (!namesA) return unreadableItem(original, namesA.error().description);
    Result<std::vector<std::string>> namesB = files.directoryEntries(copy);
    if (!namesB) return unreadableItem(copy, namesB.error().description);
    // Listings come in no promised order. Sorted, b, a and a, b compare equal, and one list then
    // serves both sides.
    std::sort(namesA->begin(), namesA->end());
    std::sort(namesB->begin(), namesB->end());
    if (*namesA != *namesB) return different(entriesDifferText);
    for (const std::string& name : *namesA) {
      ContentComparison inner = compareContents(files, original / name, copy / name, check);
      if (inner.match != ContentMatch::identical) {
        if (inner.match == ContentMatch::different)
          inner.detail = shownName(name) + ": " + inner.detail;
        return inner;
      }
    }
    return {};
  }

  // Sizes first: a different size settles it without reading either file.
  if (a->size != b->size) {
    // The copy's size goes first, so b comes before a.
    return {ContentMatch::different, sizeDifference(b->size, a->size), {}};
  }
  // An equal time settles it, but another time proves nothing: the bytes are then read and may
  // still be the same.
  if (check == ContentCheck::sizeAndTime && a->modifiedNanoseconds == b->modifiedNanoseconds) {
    return {};
  }
  Result<bool> same = files.sameFileContents(original, copy);
  if (!same) {
    // The error says which of the two files it could not read.
    const bool originalFailed = same.error().path == original.native();
    // An error whose path is not spelled exactly as the original's is put down to the copy.
    return unreadableItem(originalFailed ? original : copy, same.error().description);
  }
  if (!*same) return different(contentDiffersText);
  return {};
}

}  // namespace tarvo
