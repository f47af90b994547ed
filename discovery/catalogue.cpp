#include "discovery/catalogue.h"

#include <algorithm>

namespace tarvo {

// Function-local statics: built on first use, with the thread-safe
// initialisation the language guarantees.

const std::vector<std::string>& sourceBundleIDs() {
  static const std::vector<std::string> ids = {
      "com.quendale.Dravik",
      "com.quendale.DravikPro",
      "com.quendale.Dravik13.MacAppStore",
      "com.quendale.DravikPro13.MacAppStore",
      "com.quendale.dravik-setapp",
      "com.quendale.Dravik12.MacAppStore",
      "com.quendale.DravikPro12.MacAppStore",
      "com.quendale.Dravik11.MacAppStore",
      "com.quendale.DravikPro11.MacAppStore",
  };
  return ids;
}

const std::vector<std::string>& basicTargetBundleIDs() {
  static const std::vector<std::string> ids = {
      "com.brevan.TarvoPDF.mas",
      "com.brevan.TarvoPDF.retail",
  };
  return ids;
}

const std::vector<std::string>& targetBundleIDs() {
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> list = {
        "com.brevan.TarvoPDFPro.mas",
        "com.brevan.TarvoPDFPro.retail",
        "com.brevan.TarvoPDFPro-setapp",
        "com.brevan.TarvoPDFPro",
    };
    const auto& basic = basicTargetBundleIDs();
    list.insert(list.end(), basic.begin(), basic.end());
    return list;
  }();
  return ids;
}

bool isBasicTarget(std::string_view bundleID) {
  const auto& basic = basicTargetBundleIDs();
  return std::find(basic.begin(), basic.end(), bundleID) != basic.end();
}

std::string editionSuffix(std::string_view bundleID) {
  // The first test that holds decides. ".retail" comes before the maker's
  // word, so the retail target editions get no suffix although their
  // identifiers contain it; "setapp" is tested without its separator so that
  // the hyphenated identifiers of both families match.
  if (bundleID.ends_with("setapp")) return " (Setapp)";
  if (bundleID.ends_with("MacAppStore")) return " (Mac App Store)";
  if (bundleID.ends_with(".mas")) return " (Mac App Store)";
  if (bundleID.ends_with(".retail")) return "";
  if (bundleID.find("brevan") != std::string_view::npos) return " (Enterprise)";
  return "";
}

}  // namespace tarvo
