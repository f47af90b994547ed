// The Library and stamps steps one after the other on a prepared home, as a
// typical run does them.
#include "migration/library_items.h"
#include "migration/user_stamps.h"
#include "plist/plist.h"
#include "tests/migration/migration_fixture.h"

namespace tarvo::testing {
namespace {

namespace fs = std::filesystem;

// The steps log their copies in the order of the directory listing, which no file system promises
// to sort. Expected lines are therefore built from a listing of the same folder rather than from a
// fixed order.
class DataStepsRunTest : public MigrationTest {
 protected:
  // The names of `folder` that `keep` accepts, in the order the file system
  // lists them (the order the steps copy in).
  std::vector<std::string> listed(const fs::path& folder, bool (*keep)(std::string_view)) {
    std::vector<std::string> names;
    // The ASSERT macros return without a value and cannot be used in a function that returns a
    // vector. EXPECT records the failure and the empty list goes back to the caller.
    Result<std::vector<std::string>> entries = realFiles.directoryEntries(folder);
    EXPECT_TRUE(entries.ok());
    if (!entries.ok()) return names;
    for (const std::string& name : *entries) {
      if (keep(name)) names.push_back(name);
    }
    return names;
  }
};

// Both steps write to one log, so the expected text is the Library's lines followed by the stamps'
// lines, compared as a whole: an extra or misplaced line fails the test.
TEST_F(DataStepsRunTest, WritesTheTypicalLinesAndMergedIndexes) {
  AppSpec sourceApp;
  sourceApp.bundleID = sourceID;
  home.installApp(sourceApp);
  AppSpec targetApp;
  targetApp.bundleID = targetID;
  targetApp.name = "Tarvo PDF Pro";
  home.installApp(targetApp);
  const fs::path sourceLibrary = home.sourceLocalLibrary(sourceID);
  const fs::path targetLibrary = home.targetLocalLibrary(targetID);
  const fs::path sourceStamps = home.sourceStamps(sourceID);
  const fs::path targetStamps = home.targetStamps(targetID);
  write(sourceLibrary / "Report.pdf", "%PDF report");
  write(sourceLibrary / "Invoice 2024.pdf", "%PDF invoice");
  write(sourceLibrary / "libraryManifest.plist",
        TestHome::xmlStringArray({"Report.pdf", "Invoice 2024.pdf"}));
  // The target's index names a document that has no file in the folder. The merge keeps the entry
  // all the same.
  write(targetLibrary / "libraryManifest.plist", TestHome::xmlStringArray({"Welcome.pdf"}));
  write(sourceStamps / "UserDefined1.pdf", "%PDF stamp 1");
  write(sourceStamps / "UserDefined2.pdf", "%PDF stamp 2");
  write(sourceStamps / "userDefinedStamps.plist",
        TestHome::xmlStringArray({"UserDefined1", "UserDefined2"}));
  // The index already has UserDefined2, but its PDF is absent from the target. The file must still
  // be copied, while the index must not gain a second entry.
  write(targetStamps / "userDefinedStamps.plist", TestHome::xmlStringArray({"UserDefined2"}));

  EXPECT_EQ(copyLibraryItems(platform(), sourceID, targetID), std::nullopt);
  EXPECT_EQ(mergeUserStamps(platform(), sourceID, targetID), std::nullopt);

  // The target's own entries come first, then those of the source that are new, in the source's
  // order. For the stamps, {2} merged with {1, 2} gives {2, 1}.
  const plist::Array library = {"Welcome.pdf", "Report.pdf", "Invoice 2024.pdf"};
  const plist::Array stamps = {"UserDefined2", "UserDefined1"};
  std::string expected;
  // The source can be listed after the run because the steps copy and leave it as it was. Every
  // accepted name gets a line, since none of these PDFs was in the target beforehand.
  for (const std::string& name : listed(sourceLibrary, isLibraryPDFName)) {
    expected += "Copying Library PDF from " + (sourceLibrary / name).native() + " to " +
                (targetLibrary / name).native() + "\n";
  }
  expected += "New plist is " + plist::describeOrderedSet(library) + "\n";
  for (const std::string& name : listed(sourceStamps, isUserStampName)) {
    expected += "Copying user stamp from " + (sourceStamps / name).native() + " to " +
                (targetStamps / name).native() + "\n";
  }
  expected += "New plist is " + plist::describeOrderedSet(stamps) + "\n";
  EXPECT_EQ(log.text(), expected);

  EXPECT_EQ(read(targetLibrary / "Report.pdf"), "%PDF report");
  EXPECT_EQ(read(targetLibrary / "Invoice 2024.pdf"), "%PDF invoice");
  EXPECT_EQ(read(targetLibrary / "libraryManifest.plist"), plist::writeXml(plist::Value(library)));
  EXPECT_EQ(read(targetStamps / "UserDefined1.pdf"), "%PDF stamp 1");
  EXPECT_EQ(read(targetStamps / "UserDefined2.pdf"), "%PDF stamp 2");
  EXPECT_EQ(read(targetStamps / "userDefinedStamps.plist"), plist::writeXml(plist::Value(stamps)));

  // A second run finds everything in place: nothing is copied, the indexes
  // are rewritten unchanged.
  MemoryLog again;
  // The same services with an empty log, so that the second run's lines can be checked apart from
  // the first's.
  Platform p{realFiles, workspace, processes, again, accounts};
  EXPECT_EQ(copyLibraryItems(p, sourceID, targetID), std::nullopt);
  EXPECT_EQ(mergeUserStamps(p, sourceID, targetID), std::nullopt);
  EXPECT_EQ(again.text(), "New plist is " + plist::describeOrderedSet(library) + "\nNew plist is " +
                              plist::describeOrderedSet(stamps) + "\n");
  EXPECT_EQ(read(targetLibrary / "libraryManifest.plist"), plist::writeXml(plist::Value(library)));
}

}  // namespace
}  // namespace tarvo::testing
