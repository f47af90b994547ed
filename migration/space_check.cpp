#include "migration/space_check.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <span>
#include <unordered_set>
#include <utility>

#include "base/paths.h"
#include "base/shown_name.h"
#include "base/text.h"
#include "migration/folder_locations.h"
#include "migration/library_items.h"
#include "migration/plist_merge.h"
#include "migration/user_stamps.h"

namespace tarvo {

namespace {

// Far deeper than any real item; the copy itself has the same bound.
constexpr int maxFolderDepth = 256;

// The blocks the item `name` of `folder` takes, a folder's with everything
// in it; each file that has several names inside it once. A path is made
// only for a folder, to list it: most items are files, counted by their
// look alone.
std::uintmax_t bytesTaken(FileSystem& files, const std::filesystem::path& folder,
                          std::string_view name, const ItemInfo& info,
                          std::set<std::pair<std::uint64_t, std::uint64_t>>& seen, int depth) {
  if (info.kind == ItemKind::file) {
    if (!seen.insert({info.device, info.inode}).second) return 0;
    return info.allocatedBytes;
  }
  if (info.kind != ItemKind::folder || depth >= maxFolderDepth) return info.allocatedBytes;
  const std::filesystem::path path = appendingPathComponent(folder, name);
  std::uintmax_t total = info.allocatedBytes;
  Result<std::vector<std::string>> names = files.directoryEntries(path);
  if (!names) return total;
  const std::vector<Result<ItemInfo>> inside = files.itemsIn(path, *names);
  for (std::size_t i = 0; i < names->size(); ++i) {
    if (!inside[i]) continue;
    total += bytesTaken(files, path, (*names)[i], *inside[i], seen, depth + 1);
  }
  return total;
}

// The target local Library folder as the step would make it: looked at,
// never created.
std::optional<std::filesystem::path> plannedTargetSupportLibrary(const Platform& platform,
                                                                 const std::string& bundleID) {
  return supportLibraryLocationURL(platform.files, bundleID, targetProductFolderName);
}

// One copying step's part of the needs. With `looks`, what it listed and
// looked at is handed on there (FolderLooks), the first lookupBatchSize
// names looked at whether the target has them or not.
void addStep(const Platform& platform, MigrationStep step, const std::filesystem::path& source,
             std::vector<std::string> names, const std::filesystem::path& target,
             std::string_view indexName, std::vector<SpaceNeed>& needs,
             std::vector<std::uint64_t>& devices, std::optional<FolderLooks>* looks = nullptr) {
  FileSystem& files = platform.files;
  Result<FreeSpace> free = files.freeSpace(target);
  if (!free) return;  // the step meets what keeps it from writing there
  std::size_t at = 0;
  while (at < devices.size() && devices[at] != free->device) ++at;
  if (at == devices.size()) {
    devices.push_back(free->device);
    needs.push_back(SpaceNeed{target, 0, free->availableBytes, step, {}, {}});
  }
  SpaceNeed& need = needs[at];

  // The names the target has are not copied: one listing of the target
  // tells them, where a look at each name would cost a call per item (a
  // folder that cannot be listed, or is missing, has none).
  Result<std::vector<std::string>> listed = files.directoryEntries(target);
  std::unordered_set<std::string> taken;
  if (listed) taken.insert(listed->begin(), listed->end());
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
  std::optional<bool> shared;
  const auto count = [&](const std::string& name, const Result<ItemInfo>& info) {
    if (!info) return;  // the step reports what it cannot look at
    if (need.firstSource.empty()) {
      need.firstStep = step;
      need.firstSource = appendingPathComponent(source, name);
      need.firstDestination = appendingPathComponent(target, name);
    }
    if (info->kind == ItemKind::file) {
      // Tried once for the step: the copies of one folder into another all
      // clone or all copy.
      if (!shared) shared = files.copiesShareBlocks(appendingPathComponent(source, name), target);
      if (*shared) return;
    }
    need.neededBytes += bytesTaken(files, source, name, *info, seen, 0);
  };

  // The names handed on are all looked at, for the copy loop; of the rest,
  // only those the target lacks, a batch at a time.
  const std::size_t handed = looks != nullptr ? std::min(lookupBatchSize, names.size()) : 0;
  std::vector<Result<ItemInfo>> firstSources;
  if (handed > 0) {
    firstSources = files.itemsIn(source, std::span<const std::string>(names.data(), handed));
  }
  for (std::size_t i = 0; i < handed; ++i) {
    if (!taken.contains(names[i])) count(names[i], firstSources[i]);
  }
  std::vector<std::string> batch;
  for (std::size_t i = handed; i < names.size();) {
    batch.clear();
    for (; i < names.size() && batch.size() < lookupBatchSize; ++i) {
      if (!taken.contains(names[i])) batch.push_back(names[i]);
    }
    const std::vector<Result<ItemInfo>> sources = files.itemsIn(source, batch);
    for (std::size_t k = 0; k < batch.size(); ++k) count(batch[k], sources[k]);
  }
  if (looks != nullptr) {
    std::optional<std::vector<std::string>> targetNames;
    if (listed) targetNames = std::move(*listed);
    looks->emplace(FolderLooks{source, target, std::move(names), std::move(firstSources),
                               std::move(targetNames)});
  }
  // The index is written whole beside the old one before it replaces it.
  for (const std::filesystem::path& index :
       {appendingPathComponent(source, indexName), appendingPathComponent(target, indexName)}) {
    // By its blocks, as everything else: an index that is mostly holes is
    // refused as too large by the merge, which never writes it out whole.
    if (Result<ItemInfo> info = files.itemInfo(index); info && info->kind == ItemKind::file) {
      need.neededBytes += info->allocatedBytes;
    }
  }
}

}  // namespace

std::vector<SpaceNeed> spaceNeeded(const Platform& platform, const std::string& sourceBundleID,
                                   const std::string& targetBundleID,
                                   std::optional<FolderLooks>* libraryLooks) {
  std::vector<SpaceNeed> needs;
  std::vector<std::uint64_t> devices;
  const std::optional<std::filesystem::path> libraryTarget = libraryFolderURL(
      platform, targetBundleID, targetICloudContainerName, plannedTargetSupportLibrary);
  const std::optional<std::filesystem::path> librarySource =
      sourceLibraryFolderURL(platform, sourceBundleID);
  if (libraryTarget && librarySource) {
    if (Result<std::vector<std::string>> pdfs = listSourceLibraryPDFs(platform, *librarySource)) {
      addStep(platform, MigrationStep::library, *librarySource, std::move(*pdfs), *libraryTarget,
              libraryManifestFileName, needs, devices, libraryLooks);
    }
  }
  const std::filesystem::path stampsSource = sourceStampsURL(platform, sourceBundleID);
  // Listed without a word: the step itself says what it finds.
  if (Result<std::vector<std::string>> names = platform.files.directoryEntries(stampsSource)) {
    std::erase_if(*names, [](const std::string& name) { return !isUserStampName(name); });
    addStep(platform, MigrationStep::userStamps, stampsSource, std::move(*names),
            stampsLocationURL(platform.files, targetBundleID, targetProductFolderName),
            userStampsIndexFileName, needs, devices);
  }
  return needs;
}

StepResult spaceFailure(const std::vector<SpaceNeed>& needs) {
  for (const SpaceNeed& need : needs) {
    if (need.fits() || need.firstSource.empty()) continue;
    const std::string cause = formatted(spaceNeededText, byteSizeText(need.neededBytes),
                                        byteSizeText(need.availableBytes));
    const std::string source = shownPath(need.firstSource);
    const std::string destination = shownPath(need.firstDestination);
    if (need.firstStep == MigrationStep::library) {
      return StepFailure(formatted(cantCopyLibraryItemText, source, destination), cause);
    }
    return StepFailure(formatted(errorCopyingStampText, source, destination, cause), cause);
  }
  return std::nullopt;
}

}  // namespace tarvo
