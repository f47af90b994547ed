#include "migration/content_compare.h"

#include <algorithm>
#include <vector>

namespace tarvo {

namespace {

constexpr std::string_view sizeDiffersText = "size ";
constexpr std::string_view sizeDiffersMiddleText = " bytes, source ";
constexpr std::string_view sizeDiffersEndText = " bytes";
constexpr std::string_view contentDiffersText = "content differs";
constexpr std::string_view kindDiffersText = "one is a folder, the other is not";
constexpr std::string_view linkKindDiffersText = "one is a symbolic link, the other is not";
constexpr std::string_view linkTargetDiffersText = "the symbolic links point elsewhere";
constexpr std::string_view entriesDifferText = "the folders hold different entries";
constexpr std::string_view notReadableText = "cannot be read: ";
constexpr std::string_view notRegularFileText = "it is missing or not a regular file";

ContentComparison unreadableItem(const std::filesystem::path& path, const std::string& why) {
  return {ContentMatch::unreadable, std::string(notReadableText) + why, path};
}

}  // namespace

ContentComparison compareContents(FileSystem& files, const std::filesystem::path& original,
                                  const std::filesystem::path& copy) {
  // Links first, as links: the copy of a link is a link with the same text,
  // whatever it points to (it may point nowhere).
  const std::optional<std::string> originalLink = files.symbolicLinkTarget(original);
  const std::optional<std::string> copyLink = files.symbolicLinkTarget(copy);
  if (originalLink || copyLink) {
    if (!originalLink || !copyLink) return {ContentMatch::different, std::string(linkKindDiffersText), {}};
    if (*originalLink != *copyLink) {
      return {ContentMatch::different, std::string(linkTargetDiffersText), {}};
    }
    return {};
  }

  const std::optional<bool> originalIsFolder = files.isDirectory(original);
  const std::optional<bool> copyIsFolder = files.isDirectory(copy);
  if (!originalIsFolder) return unreadableItem(original, "nothing is there");
  if (!copyIsFolder) return unreadableItem(copy, "nothing is there");
  if (*originalIsFolder != *copyIsFolder) {
    return {ContentMatch::different, std::string(kindDiffersText), {}};
  }

  if (*originalIsFolder) {
    Result<std::vector<std::string>> a = files.directoryEntries(original);
    if (!a) return unreadableItem(original, a.error().description);
    Result<std::vector<std::string>> b = files.directoryEntries(copy);
    if (!b) return unreadableItem(copy, b.error().description);
    std::sort(a->begin(), a->end());
    std::sort(b->begin(), b->end());
    if (*a != *b) return {ContentMatch::different, std::string(entriesDifferText), {}};
    for (const std::string& name : *a) {
      ContentComparison inner = compareContents(files, original / name, copy / name);
      if (inner.match != ContentMatch::identical) {
        if (inner.match == ContentMatch::different) inner.detail = name + ": " + inner.detail;
        return inner;
      }
    }
    return {};
  }

  // Sizes first: a different size settles it without reading either file.
  const std::optional<std::uintmax_t> originalSize = files.fileSize(original);
  const std::optional<std::uintmax_t> copySize = files.fileSize(copy);
  if (!originalSize) return unreadableItem(original, std::string(notRegularFileText));
  if (!copySize) return unreadableItem(copy, std::string(notRegularFileText));
  if (*originalSize != *copySize) {
    return {ContentMatch::different,
            std::string(sizeDiffersText) + std::to_string(*copySize) +
                std::string(sizeDiffersMiddleText) + std::to_string(*originalSize) +
                std::string(sizeDiffersEndText),
            {}};
  }
  Result<bool> same = files.sameFileContents(original, copy);
  if (!same) {
    // The error names the file it could not read.
    const bool originalFailed =
        same.error().description.find(original.native()) != std::string::npos;
    return unreadableItem(originalFailed ? original : copy, same.error().description);
  }
  if (!*same) return {ContentMatch::different, std::string(contentDiffersText), {}};
  return {};
}

}  // namespace tarvo
