/*
 * Prints the installed sources and targets as tab-separated rows, and words the sentence that says
 * where applications were looked for. printInstalledApps searches the two lists of bundle
 * identifiers in turn and writes the rows to the given stream; only when both searches find
 * nothing does it put that sentence on standard error. The rows stay apart from messages, so a
 * script can read them.
 */
#include "cli/list.h"

#include <cstdlib>

#include "base/shown_name.h"
#include "base/text.h"
#include "discovery/catalogue.h"
#include "discovery/installed_apps.h"

namespace tarvo {

namespace {

constexpr std::string_view sourceRole = "source";
constexpr std::string_view targetRole = "target";
// The role, the bundle identifier, the display name and the bundle's path
// (base/text.h).
constexpr std::string_view listRowText = "{}\t{}\t{}\t{}";
// The home's Applications folder and the home, shown escaped, and where the
// home came from.
constexpr std::string_view whereLookedInText =
    "Looked in /Applications, /Applications/Setapp and {}, for the home {} (from {})";
constexpr std::string_view fromHomeVariable = "$HOME";
constexpr std::string_view fromPasswordDatabase = "the password database";
// whereLookedText, filled in.
constexpr std::string_view nothingInstalledText =
    "tarvo-migrate: no source or target is installed. {}\n";

// Works byte by byte, which is harmless to UTF-8, as the bytes of its longer sequences are all
// 0x80 or above. "a<tab>b" becomes "a b", with the length unchanged.
std::string oneLineField(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = ' ';
  }
  return out;
}

}  // namespace

std::string listRow(const std::string& role, const AppInfo& app) {
  return formatted(listRowText, oneLineField(role), oneLineField(app.bundleID()),
                   oneLineField(app.displayName()), oneLineField(app.url().native()));
}

std::string whereLookedText(const std::filesystem::path& home) {
  // The file system's rule: $HOME when it is absolute, else the database.
  const char* variable = std::getenv("HOME");
  // The variable is named only if it is absolute and equals the home in use; when it is unset,
  // empty or relative, the password database is named.
  const bool fromVariable = variable != nullptr && variable[0] == '/' && home == variable;
  return formatted(whereLookedInText, shownPath(home / "Applications"), shownPath(home),
                   fromVariable ? fromHomeVariable : fromPasswordDatabase);
}

int printInstalledApps(const Platform& platform, std::FILE* out) {
  bool found = false;
  const std::pair<std::string_view, const std::vector<std::string>*> groups[] = {
      {sourceRole, &sourceBundleIDs()},
      {targetRole, &targetBundleIDs()},
  };
  for (const auto& [role, ids] : groups) {
    for (const auto& app : findInstalledApps(platform, *ids)) {
      const std::string row = joined(listRow(std::string(role), *app), '\n');
      std::fwrite(row.data(), 1, row.size(), out);
      found = true;
    }
  }
  // Flushed before the message below, so that rows still in the buffer are not left behind it.
  std::fflush(out);
  if (!found) {
    const std::string said =
        formatted(nothingInstalledText, whereLookedText(platform.files.homeDirectory()));
    std::fwrite(said.data(), 1, said.size(), stderr);
  }
  return 0;
}

}  // namespace tarvo
