// Locations built one name at a time.
#pragma once

#include <filesystem>
#include <string_view>

namespace tarvo {

// `base` with `name` appended as one more component, unchanged: blanks, dots
// and a leading "/" included. Unlike path's operator/, an absolute `name`
// never replaces `base`.
std::filesystem::path appendingPathComponent(const std::filesystem::path& base,
                                             std::string_view name);

}  // namespace tarvo
