#include "platform/file_system.h"

#include "base/paths.h"

namespace tarvo {

bool isKeptAttribute(std::string_view name) {
  // trusted.* is listed only to a process with the rights to set it again.
  return name.starts_with("user.") || name.starts_with("trusted.");
}

std::vector<Result<ItemInfo>> FileSystem::itemsIn(const std::filesystem::path& folder,
                                                  std::span<const std::string> names) {
  std::vector<Result<ItemInfo>> infos;
  infos.reserve(names.size());
  for (const std::string& name : names)
    infos.push_back(itemInfo(appendingPathComponent(folder, name)));
  return infos;
}

}  // namespace tarvo
