/*
 * Locates and reads a bundle's property list through the caller's FileSystem. Each failure on the
 * way ends as none, so a caller can't tell a missing file from a damaged one.
 */
#include "platform/bundle_info.h"

#include <string>
#include <utility>

#include "base/paths.h"

namespace tarvo {

std::filesystem::path infoPlistURL(const std::filesystem::path& bundle) {
  return appendingPathComponent(appendingPathComponent(bundle, "Contents"), "Info.plist");
}

std::optional<plist::Dictionary> readInfoDictionary(FileSystem& files,
                                                    const std::filesystem::path& bundle) {
  Result<std::string> bytes = files.readFile(infoPlistURL(bundle), plist::maxFileSize);
  if (!bytes) return std::nullopt;
  Result<plist::Parsed> parsed = plist::parse(*bytes);
  if (!parsed) return std::nullopt;
  // Moved out, not copied: the parse result is local and ends with this call.
  if (plist::Dictionary* dictionary = parsed->root.asDictionary()) return std::move(*dictionary);
  return std::nullopt;
}

std::optional<std::string_view> infoString(const plist::Dictionary& info, std::string_view key) {
  const plist::Value* value = info.find(key);
  if (value == nullptr) return std::nullopt;
  return value->asString();
}

}  // namespace tarvo
