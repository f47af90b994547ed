#include "cli/list.h"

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

int printInstalledApps(const Platform& platform, std::FILE* out) {
  const std::pair<std::string_view, const std::vector<std::string>*> groups[] = {
      {sourceRole, &sourceBundleIDs()},
      {targetRole, &targetBundleIDs()},
  };
  for (const auto& [role, ids] : groups) {
    for (const auto& app : findInstalledApps(platform, *ids)) {
      const std::string row = joined(listRow(std::string(role), *app), '\n');
      std::fwrite(row.data(), 1, row.size(), out);
    }
  }
  std::fflush(out);
  return 0;
}

}  // namespace tarvo
