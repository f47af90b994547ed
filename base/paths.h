// Locations built one name at a time.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo {

// `base` with `name` appended as one more component: blanks and dots are
// kept as they are, leading "/"s are dropped (one separator stands between
// the two). Unlike path's operator/, an absolute `name` never replaces
// `base`.
std::filesystem::path appendingPathComponent(const std::filesystem::path& base,
                                             std::string_view name);
// The same, as text: for a path that is only passed to the system or shown,
// where a path object would split it into components for nothing.
std::string appendingPathComponentText(std::string_view base, std::string_view name);

}  // namespace tarvo
