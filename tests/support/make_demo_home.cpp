// make-demo-home DIR [--executable PATH]: a ready-made home folder for trying
// the assistant by hand: one source and one target installed, Library PDFs
// with their manifest, user stamps with their index, and source preferences
// where the preferences tool reads them.
//
// DIR must be missing or empty: an existing home is never written into. With
// --executable, PATH is copied into both bundles as their executable, so that
// the target can be launched and seen running.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_home.h"

namespace fs = std::filesystem;
using tarvo::testing::AppSpec;
using tarvo::testing::TestHome;

namespace {

constexpr std::string_view usageText = "usage: make-demo-home DIR [--executable PATH]\n";
constexpr std::string_view notEmpty =
    "make-demo-home: refusing to write into a folder that is not empty: ";

constexpr std::string_view sourceID = "com.quendale.Dravik13.MacAppStore";
constexpr std::string_view targetID = "com.brevan.TarvoPDFPro.retail";

constexpr std::string_view plistHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

std::string pdf(std::string_view title) {
  return "%PDF-1.4\n% " + std::string(title) + "\n%%EOF\n";
}

// An array of dictionaries, one per file, as the applications' manifests hold them.
std::string manifest(const std::vector<std::string>& fileNames) {
  std::string out(plistHeader);
  out += "<array>\n";
  for (const auto& name : fileNames) {
    out += "\t<dict>\n\t\t<key>fileName</key>\n\t\t<string>" + tarvo::testing::xmlEscaped(name) +
           "</string>\n\t</dict>\n";
  }
  out += "</array>\n</plist>\n";
  return out;
}

std::string sourcePreferences() {
  std::string out(plistHeader);
  out +=
      "<dict>\n"
      "\t<key>ocrLanguages</key>\n"
      "\t<array>\n";
  for (int language : {1, 7, 119, 121}) {
    out += "\t\t<dict>\n\t\t\t<key>languageEnum</key>\n\t\t\t<integer>" + std::to_string(language) +
           "</integer>\n\t\t</dict>\n";
  }
  out +=
      "\t</array>\n"
      "\t<key>showsToolbar</key>\n"
      "\t<true/>\n"
      "\t<key>defaultZoom</key>\n"
      "\t<real>1.25</real>\n"
      "</dict>\n</plist>\n";
  return out;
}

bool isMissingOrEmpty(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) return true;
  return fs::is_directory(folder, ec) && fs::is_empty(folder, ec) && !ec;
}

void makeDemoHome(const fs::path& folder, const std::optional<fs::path>& executable) {
  TestHome home(folder);
  const std::string source(sourceID);
  const std::string target(targetID);

  AppSpec sourceApp;
  sourceApp.bundleID = source;
  sourceApp.name = "Dravik";
  sourceApp.version = "13.0";
  sourceApp.bundleFolderName = "Dravik.app";
  sourceApp.executable = executable;
  home.installApp(sourceApp);
  AppSpec targetApp;
  targetApp.bundleID = target;
  targetApp.name = "Tarvo PDF Pro";
  targetApp.version = "1.2";
  targetApp.bundleFolderName = "Tarvo PDF Pro.app";
  targetApp.executable = executable;
  home.installApp(targetApp);

  const std::vector<std::string> sourcePDFs = {"Getting Started.pdf", "Invoice 2026-03.pdf",
                                               "Meeting Notes.pdf"};
  for (const auto& name : sourcePDFs) {
    TestHome::writeFile(home.sourceLocalLibrary(source) / name, pdf(name));
  }
  TestHome::writeFile(home.sourceLocalLibrary(source) / "libraryManifest.plist",
                      manifest(sourcePDFs));
  // The target already holds one document, so that the merge has something to keep.
  TestHome::writeFile(home.targetLocalLibrary(target) / "Welcome.pdf", pdf("Welcome"));
  TestHome::writeFile(home.targetLocalLibrary(target) / "libraryManifest.plist",
                      manifest({"Welcome.pdf"}));

  const std::vector<std::string> stamps = {"UserDefined-Approved.pdf", "UserDefined-Draft.pdf"};
  for (const auto& name : stamps) TestHome::writeFile(home.sourceStamps(source) / name, pdf(name));
  TestHome::writeFile(home.sourceStamps(source) / "userDefinedStamps.plist",
                      TestHome::xmlStringArray(stamps));

  TestHome::writeFile(home.preferencesFile(source), sourcePreferences());
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<fs::path> folder;
  std::optional<fs::path> executable;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--executable" && i + 1 < argc) {
      executable = fs::absolute(argv[++i]);
    } else if (!arg.starts_with("-") && !folder) {
      folder = fs::absolute(argv[i]);
    } else {
      std::fputs(usageText.data(), stderr);
      return 2;
    }
  }
  if (!folder) {
    std::fputs(usageText.data(), stderr);
    return 2;
  }
  if (!isMissingOrEmpty(*folder)) {
    std::fprintf(stderr, "%s%s\n", notEmpty.data(), folder->c_str());
    return 1;
  }
  try {
    makeDemoHome(*folder, executable);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-demo-home: %s\n", e.what());
    return 1;
  }
  std::printf("%s\n", folder->c_str());
  return 0;
}
