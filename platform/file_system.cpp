#include "platform/file_system.h"

#include "base/paths.h"

namespace tarvo {

std::vector<Result<ItemInfo>> FileSystem::itemsIn(const std::filesystem::path& folder,
                                                  std::span<const std::string> names) {
  std::vector<Result<ItemInfo>> infos;
  infos.reserve(names.size());
  for (const std::string& name : names)
    infos.push_back(itemInfo(appendingPathComponent(folder, name)));
  return infos;
}

}  // namespace tarvo
