/*
 * Builds a fake macOS home folder on the real file system and works out the paths inside it. Both
 * constructors set home_ first, since the path helpers all start from it; containerData() is in
 * turn the root of the preferences, Library and stamps paths of one application. installApp()
 * writes a bundle, and its container when asked, through those same helpers and writeFile(), so a
 * test that asks for a path finds what was installed there. The property lists are put together as
 * text from one shared header, and names, versions and array strings pass through xmlEscaped() on
 * the way. Only a home made by the default constructor is deleted again.
 */
#include "tests/support/test_home.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tarvo::testing {

namespace fs = std::filesystem;

namespace {

// Leaves the plist element open: whoever uses it must add one root element and the closing plist
// tag, or the file will not parse.
constexpr std::string_view plistHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

// A given folder name is used as it stands, with no ".app" added. The fallback uses the bundle ID,
// not the name, because several applications may share the default name and would then land in one
// folder.
std::string folderNameFor(const AppSpec& app) {
  if (!app.bundleFolderName.empty()) return app.bundleFolderName;
  return app.bundleID + ".app";
}

}  // namespace

// Goes through the text once, so the ampersand of an entity just written is not escaped again:
// "a<b&c" becomes "a&lt;b&amp;c". Quotes stay as they are, so the result suits element text but
// not attribute values.
std::string xmlEscaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

TestHome::TestHome() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp writes the chosen name over the six X's in place, so
  // the pattern has to be a writable string and holds the real folder afterwards.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarvo-test-home-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  home_ = pattern;
  fs::create_directories(applicationsFolder());
  // Every home has one; tarvo-migrate run by root names the data's owner by it.
  fs::create_directories(home_ / "Library");
}

TestHome::TestHome(fs::path folder) : home_(std::move(folder)), keep_(true) {
  std::error_code ec;
  fs::create_directories(applicationsFolder(), ec);
  if (ec) throw std::runtime_error("cannot create " + applicationsFolder().string());
}

TestHome::~TestHome() {
  if (keep_) return;
  // Errors are dropped because a destructor must not throw; a folder that cannot be removed is
  // simply left behind.
  std::error_code ignored;
  fs::remove_all(home_, ignored);
}

fs::path TestHome::installApp(const AppSpec& app) {
  const fs::path bundle = applicationsFolder() / folderNameFor(app);
  std::ostringstream info;
  info << plistHeader << "<dict>\n"
       << "\t<key>CFBundleIdentifier</key>\n\t<string>"
       << xmlEscaped(app.ownIdentifier.value_or(app.bundleID)) << "</string>\n"
       << "\t<key>CFBundleName</key>\n\t<string>" << xmlEscaped(app.name) << "</string>\n"
       << "\t<key>CFBundleShortVersionString</key>\n\t<string>" << xmlEscaped(app.version)
       << "</string>\n";
  // The executable's key goes into the dictionary while it is still open, so this block has to
  // stay before the closing tags are added.
  if (app.executable) {
    const std::string exeName = app.executable->filename().string();
    info << "\t<key>CFBundleExecutable</key>\n\t<string>" << xmlEscaped(exeName) << "</string>\n";
    const fs::path macos = bundle / "Contents" / "MacOS";
    fs::create_directories(macos);
    // Overwriting lets the same application be installed twice, and the mode set next is 0755
    // whatever the source file had.
    fs::copy_file(*app.executable, macos / exeName, fs::copy_options::overwrite_existing);
    fs::permissions(macos / exeName, fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
  }
  info << "</dict>\n</plist>\n";
  writeFile(bundle / "Contents" / "Info.plist", info.str());

  // The preferences file is only considered inside a container: with container false,
  // preferencesFile has no effect. The file starts as an empty dictionary.
  if (app.container) {
    fs::create_directories(preferencesFile(app.bundleID).parent_path());
    if (app.preferencesFile) {
      writeFile(preferencesFile(app.bundleID), std::string(plistHeader) + "<dict/>\n</plist>\n");
    }
  }
  return bundle;
}

fs::path TestHome::containerData(const std::string& bundleID) const {
  return home_ / "Library" / "Containers" / bundleID / "Data";
}

fs::path TestHome::preferencesFile(const std::string& bundleID) const {
  return containerData(bundleID) / "Library" / "Preferences" / (bundleID + ".plist");
}

fs::path TestHome::sourceLocalLibrary(const std::string& bundleID) const {
  return containerData(bundleID) / "Library" / "Application Support" / "Dravik" / "Library";
}

fs::path TestHome::targetLocalLibrary(const std::string& bundleID) const {
  return containerData(bundleID) / "Library" / "Application Support" / "Tarvo PDF Pro" / "Library";
}

fs::path TestHome::sourceStamps(const std::string& bundleID) const {
  return containerData(bundleID) / "Library" / "Application Support" / "Dravik" / "Stamps";
}

fs::path TestHome::targetStamps(const std::string& bundleID) const {
  return containerData(bundleID) / "Library" / "Application Support" / "Tarvo PDF Pro" / "Stamps";
}

fs::path TestHome::mobileDocuments() const { return home_ / "Library" / "Mobile Documents"; }

fs::path TestHome::iCloudLibrary(std::string_view containerFolder) const {
  return mobileDocuments() / std::string(containerFolder) / "Library";
}

// Signed in or out is told by whether the file exists, so signing out twice is harmless: removing
// a missing file is no error.
void TestHome::setICloudSignedIn(bool signedIn) {
  const fs::path file = home_ / "Library" / "Preferences" / "MobileMeAccounts.plist";
  if (!signedIn) {
    std::error_code ignored;
    fs::remove(file, ignored);
    return;
  }
  writeFile(file, std::string(plistHeader) +
                      "<dict>\n\t<key>Accounts</key>\n\t<array>\n\t\t<dict>\n"
                      "\t\t\t<key>AccountID</key>\n\t\t\t<string>user@example.com</string>\n"
                      "\t\t</dict>\n\t</array>\n</dict>\n</plist>\n");
}

void TestHome::writeFile(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string TestHome::readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  // For an empty file this inserts nothing and sets the fail bit of the string stream, but str()
  // still gives the right answer, an empty string.
  out << in.rdbuf();
  return out.str();
}

std::string TestHome::xmlStringArray(const std::vector<std::string>& strings) {
  std::string out(plistHeader);
  if (strings.empty()) {
    out += "<array/>\n";
  } else {
    out += "<array>\n";
    for (const auto& s : strings) out += "\t<string>" + xmlEscaped(s) + "</string>\n";
    out += "</array>\n";
  }
  out += "</plist>\n";
  return out;
}

}  // namespace tarvo::testing
