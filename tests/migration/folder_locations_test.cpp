/*
 * Asks for the Library and stamps folders of source and target on prepared homes, then checks the
 * path returned, what exists on disk and what was logged. Lookups on the source side create
 * nothing, while those on the target side make the local folder if it is absent. An iCloud Library
 * is used only when signed in and already there; otherwise the local form applies. The tests share
 * the fixture's home, except the table test, which points HOME at a new home for each case and
 * must put it back.
 */
#include "migration/folder_locations.h"

#include <functional>

#include "tests/migration/migration_fixture.h"

namespace tarvo::testing {
namespace {

namespace fs = std::filesystem;

class FolderLocationsTest : public MigrationTest {};

// Which of its two possible places a Library is expected in: the app's local folder or its iCloud
// container.
enum class Form { local, iCloud };

// `arrange` fills an otherwise new home before the lookups; `source` and `target` are the forms
// expected from them, which may differ within one case.
struct ICloudCase {
  const char* name;
  bool signedIn;
  std::function<void(TestHome&)> arrange;
  Form source;
  Form target;
};

TEST_F(FolderLocationsTest, LibraryFoldersFollowTheICloudForms) {
  const std::vector<ICloudCase> cases = {
      {"signed out with a Mobile Documents folder", false,
       [](TestHome& h) {
         // Both iCloud Libraries exist here, so being signed out is the only thing that can turn
         // the answer to local.
         fs::create_directories(h.iCloudLibrary(sourceICloudContainer));
         fs::create_directories(h.iCloudLibrary(targetICloudContainer));
         fs::create_directories(h.sourceLocalLibrary(sourceID));
       },
       Form::local, Form::local},
      {"Mobile Documents is a plain file", true,
       [](TestHome& h) {
         TestHome::writeFile(h.mobileDocuments(), "not a folder");
         fs::create_directories(h.sourceLocalLibrary(sourceID));
       },
       Form::local, Form::local},
      {"source iCloud Library is a plain file", true,
       [](TestHome& h) {
         // A plain file is enough for the source to count as iCloud: what is tested is that
         // something exists, not that it is a folder. The target has no container and stays local.
         TestHome::writeFile(h.iCloudLibrary(sourceICloudContainer), "a file");
         fs::create_directories(h.sourceLocalLibrary(sourceID));
       },
       Form::iCloud, Form::local},
      {"target iCloud container without Library", true,
       [](TestHome& h) {
         // The container alone does not count. Its Library is absent, so the target falls back to
         // the local folder.
         fs::create_directories(h.iCloudLibrary(sourceICloudContainer));
         fs::create_directories(h.mobileDocuments() / std::string(targetICloudContainer));
       },
       Form::iCloud, Form::local},
      {"both iCloud Libraries win over the local ones", true,
       [](TestHome& h) {
         fs::create_directories(h.iCloudLibrary(sourceICloudContainer));
         fs::create_directories(h.iCloudLibrary(targetICloudContainer));
         fs::create_directories(h.sourceLocalLibrary(sourceID));
         fs::create_directories(h.targetLocalLibrary(targetID));
       },
       Form::iCloud, Form::iCloud},
  };
  for (const ICloudCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestHome caseHome;
    // platform() is asked again after each change of HOME, and the lookups must follow it to the
    // case's own home.
    setenv("HOME", caseHome.home().c_str(), 1);
    caseHome.setICloudSignedIn(c.signedIn);
    c.arrange(caseHome);
    // Taken before the lookups, since afterwards a Library made by them could not be told from one
    // that `arrange` had made.
    const bool targetICloudBefore = fs::exists(caseHome.iCloudLibrary(targetICloudContainer));

    const fs::path expectedSource = c.source == Form::iCloud
                                        ? caseHome.iCloudLibrary(sourceICloudContainer)
                                        : caseHome.sourceLocalLibrary(sourceID);
    const fs::path expectedTarget = c.target == Form::iCloud
                                        ? caseHome.iCloudLibrary(targetICloudContainer)
                                        : caseHome.targetLocalLibrary(targetID);
    EXPECT_EQ(sourceLibraryFolderURL(platform(), sourceID), expectedSource);
    EXPECT_EQ(targetLibraryFolderURL(platform(), targetID), expectedTarget);
    // In the cases that expect the local form, `arrange` leaves this folder out, so its existence
    // shows that the lookup created it.
    EXPECT_TRUE(fs::exists(expectedTarget));
    // The iCloud form is never created.
    EXPECT_EQ(fs::exists(caseHome.iCloudLibrary(targetICloudContainer)), targetICloudBefore);
    EXPECT_TRUE(log.lines().empty());
  }
  // HOME still names the last case's home at this point.
  setenv("HOME", home.home().c_str(), 1);
}

// Signed in, but with neither Mobile Documents nor a local Library. The Library lookup tests for
// existence and gives none; the stamps lookup only builds a path, so its caller must be ready for
// a folder that is not there.
TEST_F(FolderLocationsTest, MissingSourceFoldersAreNoneOrUntestedURLs) {
  home.setICloudSignedIn(true);
  EXPECT_EQ(mobileDocumentsURL(platform()), std::nullopt);
  EXPECT_EQ(sourceLibraryFolderURL(platform(), sourceID), std::nullopt);
  // The stamps location is produced even when the container does not exist.
  EXPECT_EQ(sourceStampsURL(platform(), sourceID), home.sourceStamps(sourceID));
  EXPECT_FALSE(fs::exists(home.containerData(sourceID)));
  EXPECT_TRUE(log.lines().empty());
}

// The basic edition's folders lie inside its own container, yet under the "Tarvo PDF Pro" name.
// Library and Stamps are siblings there, and each lookup creates its own.
TEST_F(FolderLocationsTest, BasicEditionUsesItsContainerAndTheProductFolder) {
  const fs::path library = home.containerData(basicTargetID) / "Library" / "Application Support" /
                           "Tarvo PDF Pro" / "Library";
  const fs::path stamps = library.parent_path() / "Stamps";
  EXPECT_EQ(targetLibraryFolderURL(platform(), basicTargetID), library);
  EXPECT_EQ(targetStampsURL(platform(), basicTargetID), stamps);
  EXPECT_TRUE(fs::is_directory(library));
  EXPECT_TRUE(fs::is_directory(stamps));
}

// Something at the path counts as the folder, whatever its type: the file is neither replaced nor
// reported, and the path is returned. A returned path is thus no proof of a directory.
TEST_F(FolderLocationsTest, PlainFilesAtTargetLocationsCountAsExisting) {
  write(home.targetLocalLibrary(targetID), "file");
  write(home.targetStamps(targetID), "file");
  EXPECT_EQ(targetSupportLibraryURL(platform(), targetID), home.targetLocalLibrary(targetID));
  EXPECT_EQ(targetStampsURL(platform(), targetID), home.targetStamps(targetID));
  EXPECT_TRUE(fs::is_regular_file(home.targetLocalLibrary(targetID)));
  EXPECT_TRUE(fs::is_regular_file(home.targetStamps(targetID)));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(FolderLocationsTest, CreationFailuresAreLogged) {
  // A plain file where the product folder belongs stops every creation below it.
  write(home.targetLocalLibrary(targetID).parent_path(), "in the way");
  const fs::path library = home.targetLocalLibrary(targetID);
  const fs::path stamps = home.targetStamps(targetID);

  // The two lookups treat the same failure differently. Without a Library folder there is no
  // result, whereas the stamps lookup warns and still returns the path it could not create.
  EXPECT_EQ(targetLibraryFolderURL(platform(), targetID), std::nullopt);
  EXPECT_EQ(targetStampsURL(platform(), targetID), stamps);
  // The failure is not remembered: a second call tries again and logs the warning again, hence
  // three lines for three calls.
  EXPECT_EQ(targetStampsURL(platform(), targetID), stamps);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "Couldn't create target Library folder at " + library.native(),
                             "WARNING: Couldn't create target stamps folder at " + stamps.native(),
                             "WARNING: Couldn't create target stamps folder at " + stamps.native(),
                         }));
}

}  // namespace
}  // namespace tarvo::testing
