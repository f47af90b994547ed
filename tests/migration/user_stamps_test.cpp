/*
 * Runs mergeUserStamps on a real test home and compares its result, the files it leaves and its
 * exact log lines. The step copies stamps first and merges the index afterwards, so a failed copy
 * leaves the target's index untouched, while a missing source folder or index is only logged. A
 * result of nullopt means success; otherwise it holds the error text. The tests lay out the two
 * stamp folders, call the step once and read the target back, with one test using a file system
 * that fails at a chosen call.
 */
#include "migration/user_stamps.h"

#include <algorithm>

#include "plist/plist.h"
#include "tests/migration/migration_fixture.h"
#include "tests/support/fault_file_system.h"

namespace tarvo::testing {
namespace {

namespace fs = std::filesystem;

class UserStampsTest : public MigrationTest {
 protected:
  fs::path source() const { return home.sourceStamps(sourceID); }
  fs::path target() const { return home.targetStamps(targetID); }
  fs::path sourceIndex() const { return source() / "userDefinedStamps.plist"; }
  fs::path targetIndex() const { return target() / "userDefinedStamps.plist"; }
  // The line expected for each copy that is started. Logs are compared whole, so wording and paths
  // must match the step's exactly.
  std::string copyingLine(const std::string& name) const {
    return "Copying user stamp from " + (source() / name).native() + " to " +
           (target() / name).native();
  }
};

TEST_F(UserStampsTest, CopiesOnlyNewUserStampsAndMergesTheIndex) {
  // Only the first name counts as a user stamp: the others differ in the case of the prefix or the
  // extension, in the prefix itself, or by a further suffix. Each file contains its own name, so a
  // copy can be traced to its source.
  for (const char* name : {"UserDefined1.pdf", "userdefined2.pdf", "UserDefined3.PDF", "Other.pdf",
                           "UserDefined4.pdf.bak"}) {
    write(source() / name, name);
  }
  // A stamp on both sides with different bytes, to show that the target's version is neither
  // overwritten nor logged as copied.
  write(source() / "UserDefined5.pdf", "source bytes");
  write(target() / "UserDefined5.pdf", "target bytes");
  write(sourceIndex(), TestHome::xmlStringArray({"UserDefined1", "UserDefined5"}));
  write(targetIndex(), TestHome::xmlStringArray({"UserDefined5"}));

  EXPECT_EQ(mergeUserStamps(platform(), sourceID, targetID), std::nullopt);
  EXPECT_EQ(read(target() / "UserDefined1.pdf"), "UserDefined1.pdf");
  EXPECT_EQ(read(target() / "UserDefined5.pdf"), "target bytes");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(target())) {
    names.push_back(entry.path().filename());
  }
  // Directory order is unspecified, so the names are sorted before the whole list is compared.
  // That comparison also rules out stray files.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"UserDefined1.pdf", "UserDefined5.pdf",
                                             "userDefinedStamps.plist"}));

  // The target's entries come first and the source's new ones follow. UserDefined5 is in both
  // lists and appears once.
  const plist::Array merged = {plist::Value("UserDefined5"), plist::Value("UserDefined1")};
  EXPECT_EQ(log.text(), copyingLine("UserDefined1.pdf") + "\nNew plist is " +
                            plist::describeOrderedSet(merged) + "\n");
  EXPECT_EQ(read(targetIndex()), plist::writeXml(plist::Value(merged)));
}

TEST_F(UserStampsTest, NoSourceFolderStillMakesTheTargetFolder) {
  // Nothing is written beforehand, so both the folder and the index are missing, and this still
  // counts as success.
  EXPECT_EQ(mergeUserStamps(platform(), sourceID, targetID), std::nullopt);
  EXPECT_TRUE(fs::is_directory(target()));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "Coundn't find source stamps folder at " + source().native(),
                             "Couldn't load source stamps plist at " + sourceIndex().native(),
                         }));
}

TEST_F(UserStampsTest, StampsWithoutIndexAreCopied) {
  write(source() / "UserDefined1.pdf", "one");
  EXPECT_EQ(mergeUserStamps(platform(), sourceID, targetID), std::nullopt);
  EXPECT_EQ(read(target() / "UserDefined1.pdf"), "one");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             copyingLine("UserDefined1.pdf"),
                             "Couldn't load source stamps plist at " + sourceIndex().native(),
                         }));
}

TEST_F(UserStampsTest, UncreatableTargetFolderFailsTheIndexCopy) {
  // A plain file where the parent folder belongs makes it impossible to create the target folder.
  write(target().parent_path(), "in the way");
  // The source has an index but no stamps, so no copy can fail earlier and the step gets as far as
  // the index.
  write(sourceIndex(), TestHome::xmlStringArray({"UserDefined1"}));
  const std::string warning =
      "WARNING: Couldn't create target stamps folder at " + target().native();

  EXPECT_EQ(mergeUserStamps(platform(), sourceID, targetID),
            "ERROR: Couldn't copy user stamps plist from " + sourceIndex().native() + " to " +
                targetIndex().native());
  // The folder warning is expected twice, and both come before the note on the index. With no
  // target index to merge into, the source's is copied as it is, and that copy is what fails.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                warning,
                warning,
                "NOTE: Couldn't load target stamps plist at " + targetIndex().native() + ".",
                "Copying into this location",
            }));
}

TEST_F(UserStampsTest, AFailedCopyStopsTheStepWithTheCopyError) {
  for (const char* name : {"UserDefined1.pdf", "UserDefined2.pdf", "UserDefined3.pdf"}) {
    write(source() / name, name);
  }
  write(sourceIndex(), TestHome::xmlStringArray({"UserDefined1"}));
  const std::string targetBytes = TestHome::xmlStringArray({"kept"});
  write(targetIndex(), targetBytes);
  std::vector<std::string> order;
  // The order of the listing decides which stamp is copied second, so it is taken from the same
  // file system instead of being assumed. The filter drops the index file, which leaves 3 of the 4
  // entries.
  Result<std::vector<std::string>> listedNames = realFiles.directoryEntries(source());
  ASSERT_TRUE(listedNames.ok());
  for (const std::string& name : *listedNames) {
    if (isUserStampName(name)) order.push_back(name);
  }
  ASSERT_EQ(order.size(), 3u);

  FaultFileSystem files(realFiles);
  // The first copy goes through, the second fails for lack of space and the third must never be
  // tried, hence the call count of 2 below.
  files.failCall(FileOperation::copyUnnamed, 2, ENOSPC);
  const StepResult result = mergeUserStamps(platformWith(files), sourceID, targetID);
  const std::string prefix = "Error copying stamp from " + (source() / order[1]).native() + " to " +
                             (target() / order[1]).native() + ": ";
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(
      *result,
      prefix + errorFromErrno("copyUnnamed " + (source() / order[1]).native(), ENOSPC).description);
  EXPECT_EQ(files.callCount(FileOperation::copyUnnamed), 2);
  EXPECT_EQ(read(target() / order[0]), order[0]);
  EXPECT_FALSE(fs::exists(target() / order[1]));
  EXPECT_FALSE(fs::exists(target() / order[2]));
  EXPECT_EQ(read(targetIndex()), targetBytes);
  // The second stamp has its line although its copy failed, because the line is logged before the
  // copy. There is no line about the index, which was not reached.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{copyingLine(order[0]), copyingLine(order[1])}));
}

}  // namespace
}  // namespace tarvo::testing
