/*
 * Turns a list of bundle identifiers into AppInfo records by questioning the workspace and the
 * file system. findInstalledApps takes each identifier through lookup, bundle opening and
 * findPrefsURL, and a failure at one stage skips that identifier without ending the search. The
 * shown name is put together separately by makeDisplayName, from the bundle's own dictionary.
 */
#include "discovery/installed_apps.h"

#include <charconv>

#include "base/paths.h"
#include "base/shown_name.h"
#include "base/text.h"
#include "discovery/catalogue.h"

namespace tarvo {

namespace {

// The preferences file's path (base/text.h).
constexpr std::string_view couldntFindPrefsText = "Couldn't find prefs at {}";
// The version, after the name and the edition.
constexpr std::string_view versionText = " ({})";
constexpr std::string_view preferencesFileSuffix = ".plist";

constexpr std::string_view nameKey = "CFBundleName";
constexpr std::string_view versionKey = "CFBundleShortVersionString";
constexpr std::string_view identifierKey = "CFBundleIdentifier";

constexpr std::string_view sourceMakerPrefix = "com.quendale.";
constexpr std::string_view targetMakerPrefix = "com.brevan.";
constexpr std::string_view unknownName = "Unknown";

// Folds an absent key, an empty string and an unsupported kind into nullopt, so makeDisplayName
// needs only one test per value.
std::optional<std::string> textValue(const plist::Dictionary& dictionary, std::string_view key) {
  const plist::Value* value = dictionary.find(key);
  if (value == nullptr) return std::nullopt;
  if (const auto s = value->asString()) {
    if (s->empty()) return std::nullopt;
    return std::string(*s);
  }
  if (const auto* i = value->asInteger()) return i->toString();
  if (const auto* r = value->asReal()) {
    char buffer[64];
    // Without a precision, to_chars gives the shortest text that reads back as the same number: a
    // real 10.10 becomes "10.1". It writes no terminator, so `end` must bound the string.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, r->value);
    if (ec == std::errc()) return std::string(buffer, end);
  }
  return std::nullopt;
}

// The prefixes end in a dot, so "com.brevanx.App" does not match and yields "Unknown".
std::string familyName(const std::optional<std::string>& identifier) {
  if (identifier && identifier->starts_with(sourceMakerPrefix)) {
    return std::string(sourceProductName);
  }
  if (identifier && identifier->starts_with(targetMakerPrefix)) {
    return std::string(targetProductName);
  }
  return std::string(unknownName);
}

}  // namespace

std::filesystem::path containerDataURL(FileSystem& files, const std::string& bundleID) {
  auto url = appendingPathComponent(files.homeDirectory(), "Library");
  url = appendingPathComponent(url, "Containers");
  url = appendingPathComponent(url, bundleID);
  return appendingPathComponent(url, "Data");
}

std::vector<AppInfoRef> findInstalledApps(const Platform& platform,
                                          const std::vector<std::string>& bundleIDs) {
  std::vector<AppInfoRef> found;
  for (const auto& bundleID : bundleIDs) {
    const auto url = platform.workspace.urlForApplication(bundleID);
    if (!url) continue;
    const auto bundle = platform.workspace.openBundle(*url);
    if (!bundle || !bundle->infoDictionary) continue;
    // Looked up last, so the missing-preferences line is logged only for an application whose
    // bundle opened.
    auto prefsURL = findPrefsURL(platform, bundleID);
    if (!prefsURL) continue;
    found.push_back(std::make_shared<const AppInfo>(
        bundleID, *url, makeDisplayName(*bundle->infoDictionary), std::move(*prefsURL)));
  }
  return found;
}

std::optional<std::filesystem::path> findPrefsURL(const Platform& platform,
                                                  const std::string& bundleID) {
  auto folder = appendingPathComponent(containerDataURL(platform.files, bundleID), "Library");
  folder = appendingPathComponent(folder, "Preferences");
  // Comparing with an optional holding true rejects both false and no answer; testing the optional
  // alone would let a held false through.
  if (platform.files.isDirectory(folder) != std::optional<bool>(true)) return std::nullopt;

  // The suffix is appended as text, because replace_extension would turn "com.quendale.Dravik"
  // into "com.quendale.plist".
  auto file = appendingPathComponent(folder, joined(bundleID, preferencesFileSuffix));
  if (platform.files.itemExists(file)) return file;
  platform.log.write(formatted(couldntFindPrefsText, shownPath(file)));
  return std::nullopt;
}

std::string makeDisplayName(const plist::Dictionary& infoDictionary) {
  const auto name = textValue(infoDictionary, nameKey);
  const auto version = textValue(infoDictionary, versionKey);
  const auto identifier = textValue(infoDictionary, identifierKey);

  // With no name, identifier "com.brevan.TarvoPDFPro" and version "3.1", the result is "Tarvo PDF
  // Pro (Enterprise) (3.1)"; an empty dictionary gives just "Unknown".
  std::string display = name ? *name : familyName(identifier);
  if (identifier) display += editionSuffix(*identifier);
  if (version) display += formatted(versionText, *version);
  return display;
}

}  // namespace tarvo
