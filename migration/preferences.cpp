#include "migration/preferences.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/paths.h"
#include "base/shown_name.h"
#include "base/text.h"
#include "discovery/catalogue.h"

namespace tarvo {

namespace {

constexpr std::string_view exportVerb = "export";
constexpr std::string_view importVerb = "import";
constexpr std::string_view temporaryFileSuffix = ".plist";
// The rewritten file is made beside the exported one and renamed over it, so
// that it is a fresh file with the private mode whatever mode the tool used.
constexpr std::string_view rewriteSuffix = ".rewrite";
constexpr mode_t privateFileMode = 0600;

// Why the temporary file has no name (base/text.h).
constexpr std::string_view randomNameFailedText = "Could not make a random file name";

constexpr std::string_view ocrLanguagesKey = "ocrLanguages";
constexpr std::string_view languageEnumKey = "languageEnum";

bool isMissingLanguage(const plist::Value& value) {
  const auto& missing = basicEditionMissingOCRLanguages;
  if (const plist::Integer* integer = value.asInteger()) {
    const auto v = integer->asInt64();
    return v && std::find(std::begin(missing), std::end(missing), *v) != std::end(missing);
  }
  if (const plist::Real* real = value.asReal()) {
    return std::any_of(std::begin(missing), std::end(missing),
                       [&](int m) { return real->value == static_cast<double>(m); });
  }
  return false;
}

// A tool's own lines, as one cause: its last line that says anything, shown
// escaped (base/text.h); the exit status when it said nothing.
std::string toolReason(const std::string& errorOutput, int status) {
  std::string_view text(errorOutput);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  const std::size_t lineStart = text.rfind('\n');
  if (lineStart != std::string_view::npos) text.remove_prefix(lineStart + 1);
  if (text.empty()) return formatted(toolExitedText, status);
  return shownName(text);
}

// What the import sets, and which OCR entries the filter dropped: the filter
// keeps the others in order, so the dropped ones are those the kept list
// skips over.
PreferencesChange preferencesChange(const plist::Dictionary& rewritten,
                                    const std::optional<plist::Value>& languagesBefore) {
  PreferencesChange change;
  for (const auto& entry : rewritten) change.keysSet.push_back(entry.key.str());
  const plist::Array* before = languagesBefore ? languagesBefore->asArray() : nullptr;
  const plist::Value* afterValue = rewritten.find(ocrLanguagesKey);
  const plist::Array* after = afterValue ? afterValue->asArray() : nullptr;
  if (before == nullptr || after == nullptr) return change;
  std::size_t next = 0;
  for (const plist::Value& entry : *before) {
    if (next < after->size() && (*after)[next] == entry) {
      ++next;
    } else {
      change.removedOCRLanguages.push_back(entry);
    }
  }
  return change;
}

}  // namespace

Result<std::string> newUUIDString() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errorFromErrno(randomNameFailedText, errno);
    }
    filled += static_cast<std::size_t>(got);
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant

  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 0x0f]);
  }
  return text;
}

plist::Dictionary filterOCRLanguages(plist::Dictionary preferences) {
  plist::Value* languages = preferences.find(ocrLanguagesKey);
  if (languages == nullptr) return preferences;
  const plist::Array* entries = languages->asArray();
  if (entries == nullptr) return preferences;
  const bool allDictionaries = std::all_of(
      entries->begin(), entries->end(), [](const auto& e) { return e.asDictionary() != nullptr; });
  if (!allDictionaries) return preferences;

  plist::Array kept;
  kept.reserve(entries->size());
  for (const plist::Value& entry : *entries) {
    const plist::Value* languageEnum = entry.asDictionary()->find(languageEnumKey);
    if (languageEnum != nullptr && isMissingLanguage(*languageEnum)) continue;
    kept.push_back(entry);
  }
  preferences.set(std::string(ocrLanguagesKey), plist::Value(std::move(kept)));
  return preferences;
}

bool copyDefaults(const StepContext& context, const std::filesystem::path& defaultsTool,
                  const std::string& sourceBundleID, const std::string& targetBundleID,
                  std::string* cause) {
  const Platform& platform = context.platform;
  FileSystem& files = platform.files;
  auto logException = [&](const Error& error) {
    platform.log.write(formatted(copyDefaultsExceptionText, error.description));
    if (cause != nullptr) *cause = causeOf(error);
    return false;
  };
  auto toolFailed = [&](const std::string& errorOutput, int status) {
    if (cause != nullptr) *cause = toolReason(errorOutput, status);
    return false;
  };

  // Everything of this step lives in a folder of its own, which goes, with
  // every file in it, when the step ends, whatever the outcome.
  Result<std::unique_ptr<PrivateFolder>> made = files.makePrivateFolder();
  if (!made) return logException(made.error());
  PrivateFolder& folder = **made;
  Result<std::string> uuid = newUUIDString();
  if (!uuid) return logException(uuid.error());
  const std::filesystem::path file =
      appendingPathComponent(folder.path(), joined(*uuid, temporaryFileSuffix));
  const std::filesystem::path rewrite =
      appendingPathComponent(folder.path(), joined(*uuid, temporaryFileSuffix, rewriteSuffix));

  if (Status inPlace = folder.stillInPlace(); !inPlace) return logException(inPlace.error());
  std::string errorOutput;
  Result<int> exported =
      platform.processes.run(defaultsTool, {std::string(exportVerb), sourceBundleID, file.string()},
                             RunEffect::readsOnly, &errorOutput);
  if (!exported) return logException(exported.error());
  if (*exported != 0) {
    platform.log.write(exportFailedText);
    return toolFailed(errorOutput, *exported);
  }

  // Read only as a regular file, in the folder that only this user can
  // write to.
  Result<std::string> bytes = files.readFile(file, plist::maxFileSize);
  if (!bytes) return logException(bytes.error());
  Result<plist::Parsed> parsed = plist::parse(*bytes);
  if (!parsed) return logException(parsed.error());

  // Any other root goes to the import as the tool wrote it. What the import
  // sets is reported once it has succeeded.
  PreferencesChange change;
  if (plist::Dictionary* preferences = parsed->root.asDictionary()) {
    std::optional<plist::Value> languagesBefore;
    if (const plist::Value* found = preferences->find(ocrLanguagesKey)) languagesBefore = *found;
    plist::Dictionary rewritten = isBasicTarget(targetBundleID)
                                      ? filterOCRLanguages(std::move(*preferences))
                                      : std::move(*preferences);
    change = preferencesChange(rewritten, languagesBefore);
    const std::string binary = plist::writeBinary(plist::Value(std::move(rewritten)));
    if (Status written = files.writeNewFile(rewrite, binary, privateFileMode); !written) {
      return logException(written.error());
    }
    if (Status replaced = files.replaceItem(rewrite, file); !replaced) {
      return logException(replaced.error());
    }
  }

  if (Status inPlace = folder.stillInPlace(); !inPlace) return logException(inPlace.error());
  Result<int> imported =
      platform.processes.run(defaultsTool, {std::string(importVerb), targetBundleID, file.string()},
                             RunEffect::changes, &errorOutput);
  if (!imported) return logException(imported.error());
  if (*imported != 0) return toolFailed(errorOutput, *imported);
  context.observer.preferencesDone(change);
  return true;
}

}  // namespace tarvo
