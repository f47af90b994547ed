// A temporary home folder for tests and demos: fake application bundles,
// containers with preferences, Library and stamps folders, index files, and
// the iCloud sign-in file.
//
// Everything is made on the real file system under a fresh folder that the
// destructor removes. Paths follow the assistant's layout:
//   HOME/Applications/NAME.app/Contents/Info.plist
//   HOME/Library/Containers/ID/Data/Library/Preferences/ID.plist
//   .../Data/Library/Application Support/Dravik/{Library,Stamps}
//   .../Data/Library/Application Support/Tarvo PDF Pro/{Library,Stamps}
//   HOME/Library/Mobile Documents/CONTAINER/Library
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::testing {

// The iCloud container folder names of the two applications.
inline constexpr std::string_view sourceICloudContainer = "Q3WX8RZ2MB~com~quendale~Dravik";
inline constexpr std::string_view targetICloudContainer = "iCloud~com~brevan~TarvoPDFPro";

struct AppSpec {
  std::string bundleID;                      // catalogue entry; names the container
  std::string name = "Dravik";               // CFBundleName
  std::string version = "1.0";               // CFBundleShortVersionString
  std::optional<std::string> ownIdentifier;  // CFBundleIdentifier when it differs from bundleID
  std::string bundleFolderName;              // "X.app"; empty: derived from bundleID
  bool container = true;                     // make Data/Library/Preferences
  bool preferencesFile = true;               // and ID.plist in it
  // When set, copied to Contents/MacOS/NAME and named by CFBundleExecutable.
  std::optional<std::filesystem::path> executable;
};

// An application of the catalogue with its name and version, the rest as
// AppSpec has it.
inline AppSpec appSpec(std::string bundleID, std::string name = "Dravik",
                       std::string version = "1.0") {
  AppSpec app;
  app.bundleID = std::move(bundleID);
  app.name = std::move(name);
  app.version = std::move(version);
  return app;
}

class TestHome {
 public:
  // A fresh temporary home, removed by the destructor.
  TestHome();
  // A home in `folder`, created when missing and kept afterwards (for the
  // demo home). Throws std::runtime_error when it cannot be created.
  explicit TestHome(std::filesystem::path folder);
  ~TestHome();
  TestHome(const TestHome&) = delete;
  TestHome& operator=(const TestHome&) = delete;

  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path applicationsFolder() const { return home_ / "Applications"; }

  // Makes a fake bundle in applicationsFolder() (and, as the AppSpec asks,
  // its container and preferences file); returns the bundle's location.
  std::filesystem::path installApp(const AppSpec& app);

  std::filesystem::path containerData(const std::string& bundleID) const;
  std::filesystem::path preferencesFile(const std::string& bundleID) const;
  std::filesystem::path sourceLocalLibrary(const std::string& bundleID) const;
  std::filesystem::path targetLocalLibrary(const std::string& bundleID) const;
  std::filesystem::path sourceStamps(const std::string& bundleID) const;
  std::filesystem::path targetStamps(const std::string& bundleID) const;
  std::filesystem::path mobileDocuments() const;
  std::filesystem::path iCloudLibrary(std::string_view containerFolder) const;

  // Writes MobileMeAccounts.plist with one account, or removes it.
  void setICloudSignedIn(bool signedIn);

  // Writes a file, creating its parent folders.
  static void writeFile(const std::filesystem::path& path, std::string_view bytes);
  static std::string readFile(const std::filesystem::path& path);
  // An XML property list whose root is an array of the given strings.
  static std::string xmlStringArray(const std::vector<std::string>& strings);

 private:
  std::filesystem::path home_;
  bool keep_ = false;
};

// Escapes text for an XML element.
std::string xmlEscaped(std::string_view text);

}  // namespace tarvo::testing
