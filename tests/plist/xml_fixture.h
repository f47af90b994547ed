// What the XML tests share: a document in the platform's header and footer,
// and a dictionary written out in place.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "plist/plist.h"

namespace tarvo::plist::testing {

inline const std::string head =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
inline const std::string tail = "</plist>\n";

inline std::string wrap(const std::string& body) { return head + body + "\n" + tail; }

inline Dictionary dict(std::initializer_list<std::pair<const char*, Value>> entries) {
  Dictionary d;
  for (const auto& [k, v] : entries) d.set(k, v);
  return d;
}

}  // namespace tarvo::plist::testing
