/*
 * Answers simple questions about items with one or two calls of the virtual operations, then
 * narrows the result. The optional and yes-or-no forms drop the Error, so absent and refused look
 * the same there; itemsIn, readFile and freeSpace hand it on.
 */
#include "platform/file_system.h"

#include "base/paths.h"

namespace tarvo {

// The dot belongs to the prefix: "user.xdg.tags" is kept, "username" is not.
bool isKeptAttribute(std::string_view name) {
  // trusted.* is listed only to a process with the rights to set it again.
  return name.starts_with("user.") || name.starts_with("trusted.");
}

// A failed look is stored like any other and does not end the loop, so result i belongs to name i.
std::vector<Result<ItemInfo>> FileSystem::itemsIn(const std::filesystem::path& folder,
                                                  std::span<const std::string> names) {
  std::vector<Result<ItemInfo>> infos;
  infos.reserve(names.size());
  for (const std::string& name : names)
    infos.push_back(lookAt(appendingPathComponent(folder, name), Look::item));
  return infos;
}

std::optional<bool> FileSystem::isDirectory(const std::filesystem::path& path) {
  Result<ItemInfo> item = lookAt(path, Look::forPresence);
  if (!item) return std::nullopt;
  if (item->kind != ItemKind::link) return item->kind == ItemKind::folder;
  Result<ItemInfo> led = lookAt(path, Look::throughLinks);
  return led && led->kind == ItemKind::folder;  // a dangling link is no folder
}

std::optional<std::uintmax_t> FileSystem::fileSize(const std::filesystem::path& path) {
  Result<ItemInfo> file = lookAt(path, Look::throughLinks);
  if (!file || file->kind != ItemKind::file) return std::nullopt;
  return file->size;
}

std::optional<std::string> FileSystem::symbolicLinkTarget(const std::filesystem::path& path) {
  Result<ItemInfo> link = lookAt(path, Look::withLinkTarget);
  // The text is tested too: a link whose text could not be read still gives a successful look, and
  // its null pointer must not be dereferenced.
  if (!link || link->kind != ItemKind::link || !link->linkTarget) return std::nullopt;
  return *link->linkTarget;
}

std::optional<mode_t> FileSystem::permissionBits(const std::filesystem::path& path) {
  Result<ItemInfo> item = lookAt(path, Look::throughLinks);
  if (!item) return std::nullopt;
  return item->mode;
}

Result<std::string> FileSystem::readFile(const std::filesystem::path& path,
                                         std::uintmax_t maxBytes) {
  Result<std::unique_ptr<FileText>> text = readContents(path, maxBytes, Hold::inMemory);
  if (!text) return text.error();
  // Asked before the bytes are taken, so that content found not intact is reported and never
  // returned.
  if (Status intact = (*text)->intact(); !intact) return intact.error();
  return (*text)->takeBytes();
}

Result<FreeSpace> FileSystem::freeSpace(const std::filesystem::path& path) {
  // copyOf stays null, so no trial clone is asked for.
  Result<VolumeInfo> volume = volumeOf(path, VolumeQuestions{.freeSpace = true});
  if (!volume) return volume.error();
  return volume->freeSpace;
}

bool FileSystem::copiesShareBlocks(const std::filesystem::path& file,
                                   const std::filesystem::path& folder) {
  Result<VolumeInfo> volume = volumeOf(folder, VolumeQuestions{.copyOf = &file});
  // A failed question counts as no sharing.
  return volume && volume->copiesShareBlocks;
}

}  // namespace tarvo
