// The fixed catalogue of bundle identifiers under which the source and the
// target application can be installed, and the edition suffix shown after an
// application's name.
//
// The lists are built once, on first use, thread-safely, and never change.
// Their order is significant: installed applications are listed, and offered
// for choice, in this order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvo {

// The nine source identifiers ("Dravik" editions).
const std::vector<std::string>& sourceBundleIDs();
// The six target identifiers: four Pro editions, then basicTargetBundleIDs().
const std::vector<std::string>& targetBundleIDs();
// The two identifiers of the target's basic edition.
const std::vector<std::string>& basicTargetBundleIDs();

// True when `bundleID` is an entry of basicTargetBundleIDs() (exact,
// case-sensitive).
bool isBasicTarget(std::string_view bundleID);

// " (Setapp)", " (Mac App Store)", " (Enterprise)" or "", from the bundle
// identifier (case-sensitive), the first rule that holds deciding: ending in
// "setapp", then "MacAppStore" or ".mas", then ".retail" (no suffix), then
// holding "brevan" anywhere (Enterprise).
std::string editionSuffix(std::string_view bundleID);

// The product names shown when no edition of either family is installed.
inline constexpr std::string_view sourceProductName = "Dravik";
inline constexpr std::string_view targetProductName = "Tarvo PDF Pro";

}  // namespace tarvo
