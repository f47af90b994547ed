/*
 * Installs made-up apps in a test home and checks which of them findInstalledApps turns into
 * records, what those records hold and what gets logged. An app drops out silently when its bundle
 * information or its container's Preferences folder is missing, but leaves a log line when the
 * folder exists without the preferences file. Two tests put their own workspace in front of the
 * fixture's to control what the lookup by identifier returns. The last test needs no home and
 * passes dictionaries straight to makeDisplayName.
 */
#include "discovery/installed_apps.h"

#include <gtest/gtest.h>

#include "discovery/catalogue.h"
#include "tests/support/installed_apps_fixture.h"

namespace tarvo {
namespace {

using testing::app;
using testing::AppSpec;
using testing::DiscoveryTest;
using testing::TestHome;

TEST_F(DiscoveryTest, ContainerDataURLIsUnderTheHome) {
  // No app is installed here, so the path has to come from the home and the identifier alone,
  // without the container existing.
  EXPECT_EQ(containerDataURL(files, "com.quendale.Dravik"),
            home.home() / "Library/Containers/com.quendale.Dravik/Data");
}

TEST_F(DiscoveryTest, ListsInstalledAppsInListOrderWhateverTheInstallOrder) {
  // Entry 4 of the targets installed before entry 1.
  const auto enterprise = home.installApp(app("com.brevan.TarvoPDFPro", "Tarvo PDF Pro", "2.0"));
  const auto store = home.installApp(app("com.brevan.TarvoPDFPro.mas", "Tarvo PDF Pro", "1.2"));

  const auto found = findInstalledApps(platform, targetBundleIDs());
  // An assertion rather than an expectation, because the lines below dereference both records.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]->bundleID(), "com.brevan.TarvoPDFPro.mas");
  EXPECT_EQ(found[0]->url(), store);
  EXPECT_EQ(found[0]->displayName(), "Tarvo PDF Pro (Mac App Store) (1.2)");
  EXPECT_EQ(found[0]->prefsURL(), home.preferencesFile("com.brevan.TarvoPDFPro.mas"));
  EXPECT_EQ(found[1]->bundleID(), "com.brevan.TarvoPDFPro");
  EXPECT_EQ(found[1]->url(), enterprise);
  EXPECT_EQ(found[1]->displayName(), "Tarvo PDF Pro (Enterprise) (2.0)");
  // The other four targets are not installed, and an absent app must not count as something to
  // log.
  EXPECT_EQ(log.text(), "");

  EXPECT_TRUE(findInstalledApps(platform, {}).empty());
  // The home still holds both apps, but neither is in the source list: only identifiers that are
  // asked for are reported.
  EXPECT_TRUE(findInstalledApps(platform, sourceBundleIDs()).empty());
}

TEST_F(DiscoveryTest, SetappSourceIsShownWithItsEdition) {
  home.installApp(app("com.quendale.dravik-setapp", "Dravik", "4.2"));
  const auto found = findInstalledApps(platform, sourceBundleIDs());
  ASSERT_EQ(found.size(), 1u);
  // Built in three parts: the name "Dravik", the suffix " (Setapp)" from the identifier's ending,
  // and the version as " (4.2)".
  EXPECT_EQ(found[0]->displayName(), "Dravik (Setapp) (4.2)");
}

TEST_F(DiscoveryTest, AppsWithoutPreferencesFolderAreSkippedSilently) {
  const auto noContainer = [](AppSpec& a) { a.container = false; };
  // No container at all.
  home.installApp(app("com.quendale.Dravik", noContainer));
  // A file where the Preferences folder should be.
  home.installApp(app("com.quendale.DravikPro", noContainer));
  // Puts a plain file at the folder's path, so a check that the path merely exists would wrongly
  // let this app through.
  TestHome::writeFile(home.containerData("com.quendale.DravikPro") / "Library" / "Preferences",
                      "not a folder");
  // Preferences outside the container do not count.
  home.installApp(app("com.quendale.Dravik11.MacAppStore", noContainer));
  TestHome::writeFile(home.home() / "Library/Preferences/com.quendale.Dravik11.MacAppStore.plist",
                      TestHome::xmlStringArray({}));

  EXPECT_TRUE(findInstalledApps(platform, sourceBundleIDs()).empty());
  EXPECT_EQ(log.text(), "");
}

TEST_F(DiscoveryTest, MissingPreferencesFileIsLoggedOnceWithItsPath) {
  // Leaves out only the file. The container and its Preferences folder stay, which is what
  // separates this logged case from the silent ones above.
  home.installApp(app("com.quendale.Dravik", [](AppSpec& a) { a.preferencesFile = false; }));
  // A complete second app shows that the search carries on after a missing file instead of
  // stopping there.
  home.installApp(app("com.quendale.DravikPro"));

  const auto found = findInstalledApps(platform, sourceBundleIDs());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->bundleID(), "com.quendale.DravikPro");
  // Comparing the whole list of lines proves that there is exactly one message and that the
  // complete app added none.
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"Couldn't find prefs at " +
                                     home.preferencesFile("com.quendale.Dravik").string()});
}

TEST_F(DiscoveryTest, BundlesThatDoNotOpenOrHaveNoInformationAreSkipped) {
  // Found by identifier, then its Info.plist is spoiled: the lookup read a
  // good one, the bundle opened afterwards has none.
  class SpoilingWorkspace : public ForwardingWorkspace {
   public:
    SpoilingWorkspace(Workspace& real, std::filesystem::path spoil)
        : ForwardingWorkspace(real), spoil_(std::move(spoil)) {}
    std::optional<std::filesystem::path> urlForApplication(std::string_view id) override {
      // The real lookup must run before the file is overwritten. Spoiling it earlier could make
      // the lookup itself miss the app, and the step that opens the bundle would go untested.
      auto url = target().urlForApplication(id);
      // Paths are compared as written, so the lookup has to return the same spelling that
      // installApp gave. The unclosed tag keeps the file in place but makes it unreadable as a
      // property list.
      if (url && *url == spoil_) TestHome::writeFile(*url / "Contents/Info.plist", "<plist>");
      return url;
    }

   private:
    std::filesystem::path spoil_;
  };
  const auto spoiled = home.installApp(app("com.quendale.Dravik"));
  SpoilingWorkspace spoiling(workspace, spoiled);
  // Swaps only the workspace. The log is still the fixture's, so the check on it below covers this
  // search too.
  const Platform spoilingPlatform{files, spoiling, processes, log, accounts};

  EXPECT_TRUE(findInstalledApps(spoilingPlatform, sourceBundleIDs()).empty());
  EXPECT_EQ(log.text(), "");
}

TEST_F(DiscoveryTest, RecordKeepsTheListEntryWhenTheBundleSaysOtherwise) {
  // The system may hand back a bundle whose own identifier differs from the
  // one asked for; the record keeps the entry, the suffix follows the bundle.
  class RedirectingWorkspace : public ForwardingWorkspace {
   public:
    RedirectingWorkspace(Workspace& real, std::filesystem::path bundle)
        : ForwardingWorkspace(real), bundle_(std::move(bundle)) {}
    // Ignores the identifier and returns the same bundle for every request, which is why the
    // search below asks for a single entry; a longer list would get this bundle for each of its
    // entries.
    std::optional<std::filesystem::path> urlForApplication(std::string_view) override {
      return bundle_;
    }

   private:
    std::filesystem::path bundle_;
  };
  const auto setapp = home.installApp(app("com.quendale.Dravik", [](AppSpec& a) {
    a.version = "4.2";
    // The app is installed for one identifier while its bundle states another, so each field of
    // the record shows which of the two it was taken from.
    a.ownIdentifier = "com.quendale.dravik-setapp";
  }));
  RedirectingWorkspace redirecting(workspace, setapp);
  const Platform redirected{files, redirecting, processes, log, accounts};

  const auto found = findInstalledApps(redirected, {"com.quendale.Dravik"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->bundleID(), "com.quendale.Dravik");
  EXPECT_EQ(found[0]->displayName(), "Dravik (Setapp) (4.2)");
  // The preferences path follows the requested identifier, like bundleID and unlike the display
  // name; going by the bundle's own identifier would point into a different container.
  EXPECT_EQ(found[0]->prefsURL(), home.preferencesFile("com.quendale.Dravik"));
}

TEST(MakeDisplayName, NameSuffixAndVersion) {
  using plist::Dictionary;
  using plist::Integer;
  using plist::Real;
  using plist::Value;
  // An argument of {} leaves its key out of the dictionary, while "" stores the key with an empty
  // string. The cases below rely on this to test missing and empty values separately.
  const auto dict = [](std::optional<Value> name, std::optional<Value> version,
                       std::optional<Value> identifier) {
    Dictionary d;
    if (name) d.set("CFBundleName", *name);
    if (version) d.set("CFBundleShortVersionString", *version);
    if (identifier) d.set("CFBundleIdentifier", *identifier);
    return d;
  };
  // A missing, empty or non-string name falls back on the identifier's maker, or on "Unknown" when
  // that is no help. For example, an empty name with com.brevan.TarvoPDF.mas and "1.2" gives
  // "Tarvo PDF Pro", then " (Mac App Store)", then " (1.2)". A missing or empty version adds no
  // parentheses at all, and numeric versions are written as text, so 13 gives "(13)" and 13.5
  // gives "(13.5)". An identifier that is missing or not a string only costs the suffix.
  const struct {
    const char* what;
    Dictionary info;
    const char* expected;
  } cases[] = {
      {"store source", dict("Dravik", "13.0", "com.quendale.Dravik13.MacAppStore"),
       "Dravik (Mac App Store) (13.0)"},
      {"retail target", dict("Tarvo PDF Pro", "1.2", "com.brevan.TarvoPDFPro.retail"),
       "Tarvo PDF Pro (1.2)"},
      {"setapp source", dict("Dravik", "4.2", "com.quendale.dravik-setapp"),
       "Dravik (Setapp) (4.2)"},
      {"missing name, source maker", dict({}, "13.0", "com.quendale.DravikPro"), "Dravik (13.0)"},
      {"empty name, target maker", dict("", "1.2", "com.brevan.TarvoPDF.mas"),
       "Tarvo PDF Pro (Mac App Store) (1.2)"},
      {"name of another kind", dict(true, "1.0", "org.example.Other"), "Unknown (1.0)"},
      {"nothing at all", dict({}, {}, {}), "Unknown"},
      {"missing version", dict("Dravik", {}, "com.quendale.Dravik"), "Dravik"},
      {"empty version", dict("Dravik", "", "com.quendale.Dravik"), "Dravik"},
      {"integer version", dict("Dravik", Integer::fromSigned(13), "com.quendale.Dravik"),
       "Dravik (13)"},
      {"real version", dict("Dravik", Real{13.5}, "com.quendale.Dravik"), "Dravik (13.5)"},
      {"missing identifier", dict("Tarvo PDF Pro", "2.0", {}), "Tarvo PDF Pro (2.0)"},
      {"identifier of another kind", dict("Dravik", "1.0", plist::Array{}), "Dravik (1.0)"},
  };
  for (const auto& c : cases) {
    // The label tells which row failed, since all rows share this one line.
    EXPECT_EQ(makeDisplayName(c.info), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace tarvo
