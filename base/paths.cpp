#include "base/paths.h"

#include <string>

namespace tarvo {

std::string appendingPathComponentText(std::string_view base, std::string_view name) {
  // A name is one component: leading separators would only double the one above.
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  std::string text;
  text.reserve(base.size() + 1 + name.size());
  text.append(base);
  if (text.empty() || text.back() != '/') text.push_back('/');
  text.append(name);
  return text;
}

std::filesystem::path appendingPathComponent(const std::filesystem::path& base,
                                             std::string_view name) {
  return std::filesystem::path(appendingPathComponentText(base.native(), name));
}

}  // namespace tarvo
