#include "base/paths.h"

#include <string>

namespace tarvo {

std::filesystem::path appendingPathComponent(const std::filesystem::path& base,
                                             std::string_view name) {
  std::string text = base.native();
  if (text.empty() || text.back() != '/') text.push_back('/');
  // A name is one component: leading separators would only double the one above.
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  text.append(name);
  return std::filesystem::path(std::move(text));
}

}  // namespace tarvo
