// Locations built one name at a time.
#pragma once

#include <filesystem>
#include <string_view>

namespace tarvo {

// `base` with `name` appended as one more component: blanks and dots are
// kept as they are, leading "/"s are dropped (one separator stands between
// the two). Unlike path's operator/, an absolute `name` never replaces
// `base`.
std::filesystem::path appendingPathComponent(const std::filesystem::path& base,
                                             std::string_view name);

}  // namespace tarvo
