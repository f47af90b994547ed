// The verification of a finished run against its record, on real folders:
// each way a copy or an index can differ from what the run recorded turns
// the item (or the index) and its step into a failure with its message.
#include "migration/verification.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "tests/migration/migration_fixture.h"

namespace tarvo::testing {
namespace {

namespace fs = std::filesystem;

// Makes a one-item library run on real folders, changes the copy, the source or the index on the
// disk, and checks both what verifyMigration returns and what it writes back into the run it is
// given. copiedRun gives the starting point: a real copy and a step report holding the source's
// status, which verifies without a failure until something is damaged. The test of
// copyMatchesAsRead touches no folder; it makes up statuses and attribute lists in memory and
// holds the answer against that of copyProblem. The index test builds its step by hand and has no
// copied item.
class VerificationTest : public MigrationTest {
 protected:
  // A run that copied "A.pdf" from source/ into target/, as recorded.
  std::vector<StepReport> copiedRun() {
    write(source / "A.pdf", "%PDF the source");
    fs::create_directories(target);
    // EXPECT and not ASSERT: the fatal form returns without a value, which a function that returns
    // the report cannot do.
    EXPECT_TRUE(realFiles.copyItem(source / "A.pdf", target / "A.pdf"));
    StepReport step;
    step.step = MigrationStep::library;
    step.ran = true;
    step.sourceFolder = source;
    step.targetFolder = target;
    ReportedItem item;
    item.name = "A.pdf";
    // The status is read after the copy. Nothing writes the source in between, so it still tells
    // the state the copy was made from.
    Result<ItemInfo> before = realFiles.itemInfo(source / "A.pdf");
    EXPECT_TRUE(before);
    // A failed EXPECT does not leave the function, so this guard keeps a failed Result from being
    // dereferenced.
    if (before) item.sourceBefore = *before;
    step.items.push_back(item);
    return {step};
  }

  const fs::path source = home.home() / "source";
  const fs::path target = home.home() / "target";
};

TEST_F(VerificationTest, EachDifferenceOfACopyFailsItWithItsMessage) {
  const fs::path copy = target / "A.pdf";
  const fs::path original = source / "A.pdf";
  const auto differs = [&](std::string_view detail) {
    return formatted(verifyCopyDiffersText, copy, original, detail);
  };
  struct Case {
    const char* what;
    // Called once the copy and its report are made, so it stands for a change between the run and
    // its verification.
    std::function<void()> damage;
    std::string message;  // empty: the copy holds
  };
  // The changed source is longer than the 15 bytes first written, so its size differs from the
  // recorded one even if both writes fall within one tick of the file system's clock.
  const Case cases[] = {
      {"untouched", [] {}, ""},
      {"source changed since its copy",
       [&] { write(original, "%PDF changed meanwhile, and longer"); },
       differs(verifySourceChangedText)},
      {"copy of another time",
       [&] { fs::last_write_time(copy, fs::last_write_time(copy) - std::chrono::hours(1)); },
       differs(verifyOtherTimeText)},
      {"copy is a folder",
       [&] {
         // The file has to go first, as create_directory makes no folder where a file of that name
         // stands.
         fs::remove(copy);
         fs::create_directory(copy);
       },
       differs(verifyNotAFileText)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An earlier case leaves a changed source or a damaged copy behind, and copiedRun needs a free
    // name to copy to. remove_all accepts a folder that is not there.
    fs::remove_all(source);
    fs::remove_all(target);
    std::vector<StepReport> run = copiedRun();
    c.damage();
    const std::vector<std::string> failures = verifyMigration(realFiles, run);
    if (c.message.empty()) {
      // The message is put together only when the expectation fails, that is when there is a first
      // element to read.
      EXPECT_TRUE(failures.empty()) << failures[0];
      EXPECT_EQ(run[0].items[0].outcome, ItemOutcome::added);
      continue;
    }
    // Comparing the whole list also shows that a mismatch is returned once, although it is stored
    // on both the item and the step.
    ASSERT_EQ(failures, std::vector<std::string>{c.message});
    EXPECT_EQ(run[0].items[0].outcome, ItemOutcome::failed);
    EXPECT_EQ(run[0].items[0].failure, c.message);
    EXPECT_EQ(run[0].failure, c.message) << "the first mismatch becomes the step's failure";
  }
}

TEST_F(VerificationTest, ACopyCutShortIsCaughtWithoutAndWithReadingIt) {
  for (ContentCheck check : {ContentCheck::sizeAndTime, ContentCheck::bytes}) {
    fs::remove_all(source);
    fs::remove_all(target);
    std::vector<StepReport> run = copiedRun();
    // The copy shrinks from 15 bytes to 4 while the source stays whole, so the size alone gives it
    // away and both checks have to report it.
    fs::resize_file(target / "A.pdf", 4);
    const std::vector<std::string> failures = verifyMigration(realFiles, run, check);
    ASSERT_EQ(failures.size(), 1u);
    // An empty detail leaves just the start of the message, so the test does not fix which
    // difference is named.
    EXPECT_TRUE(failures[0].starts_with(
        formatted(verifyCopyDiffersText, target / "A.pdf", source / "A.pdf", "")))
        << failures[0];
  }
}

// The check of a fresh copy on what the copy read of both files: the
// shortcut that needs no path, and the full check, agree on every case.
TEST(CopyMatchesAsReadTest, MatchesExactlyWhenTheFullCheckFindsNothing) {
  ItemInfo file;
  file.kind = ItemKind::file;
  file.size = 10;
  // One second and 7 nanoseconds. The cases below move it by a single nanosecond, which a
  // comparison in whole seconds would miss.
  file.modifiedNanoseconds = 1'000'000'007;
  file.inode = 11;
  ItemInfo copyOfIt = file;
  // A copy has an inode of its own, so this difference must not count as a mismatch. It also shows
  // below whose inode is handed back: 22 is the copy's, 11 the source's.
  copyOfIt.inode = 22;
  const auto attribute = [](std::string name, std::string value = "v") {
    return ExtendedAttribute{std::move(name), std::move(value)};
  };
  std::vector<ExtendedAttribute> many, manyReversed;
  for (int i = 0; i < 20; ++i) many.push_back(attribute("user.a" + std::to_string(i)));
  // Exactly reversed, so a comparison by position would already fail at the first pair, user.a0
  // against user.a19.
  manyReversed.assign(many.rbegin(), many.rend());

  struct Case {
    const char* what;
    std::function<void(CopiedAttributes&, std::optional<ItemInfo>&)> change;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"the same", [](CopiedAttributes&, std::optional<ItemInfo>&) {}, true},
      {"kept attributes in another order",
       [&](CopiedAttributes& a, std::optional<ItemInfo>&) {
         a.source = {attribute("user.a"), attribute("user.b")};
         a.copy = {attribute("user.b"), attribute("user.a")};
       },
       true},
      {"an attribute of no kept namespace on the copy only",
       [&](CopiedAttributes& a, std::optional<ItemInfo>&) {
         a.copy.push_back(attribute("security.selinux"));
       },
       true},
      {"many attributes in another order",
       [&](CopiedAttributes& a, std::optional<ItemInfo>&) {
         a.source = many;
         a.copy = manyReversed;
       },
       true},
      {"one of many missing",
       [&](CopiedAttributes& a, std::optional<ItemInfo>&) {
         a.source = many;
         // The reversed list ends with user.a0, so the copy holds 19 of the 20 attributes and
         // everything else agrees.
         a.copy.assign(manyReversed.begin(), manyReversed.end() - 1);
       },
       false},
      {"a kept attribute missing",
       [](CopiedAttributes& a, std::optional<ItemInfo>&) { a.copy.clear(); }, false},
      {"a kept attribute the source lacks",
       [&](CopiedAttributes& a, std::optional<ItemInfo>&) {
         a.copy.push_back(attribute("user.other"));
       },
       false},
      {"another value",
       [&](CopiedAttributes& a, std::optional<ItemInfo>&) {
         a.copy = {attribute("user.xdg.tags", "blue")};
       },
       false},
      {"another size",
       [](CopiedAttributes& a, std::optional<ItemInfo>&) { a.copyStatus->size = 4; }, false},
      {"another time",
       [](CopiedAttributes& a, std::optional<ItemInfo>&) { a.copyStatus->modifiedNanoseconds++; },
       false},
      {"a source changed since it was looked at",
       [](CopiedAttributes&, std::optional<ItemInfo>& before) { before->modifiedNanoseconds--; },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case because change edits it in place. Both files carry the same tag and
    // differ only in their inode, so a mismatch can come only from what the case changed.
    CopiedAttributes read{
        {attribute("user.xdg.tags", "red")}, {attribute("user.xdg.tags", "red")}, file, copyOfIt};
    std::optional<ItemInfo> before = file;
    c.change(read, before);
    std::uint64_t checked = 0;
    EXPECT_EQ(copyMatchesAsRead(before, read, &checked), c.matches);
    // A match hands back the copy's inode, 22 here; after a mismatch the value must be 0.
    EXPECT_EQ(checked, c.matches ? copyOfIt.inode : 0u);
    // Nothing is read: the attributes hold the status of both files.
    PosixFileSystem files;
    // Neither path exists, so looking at the disk would turn the matching cases into problems and
    // fail this line.
    EXPECT_EQ(copyProblem(files, "/nonexistent/A.pdf", before, {}, "/nonexistent/copy/A.pdf",
                          ContentCheck::sizeAndTime, 0, nullptr, &read)
                  .has_value(),
              !c.matches);
  }

  // Anything but two files, or statuses missing, is left to the full check.
  CopiedAttributes folders{{}, {}, file, copyOfIt};
  // Both sides get the same kind, so the refusal comes from their being folders and not from a
  // difference between them.
  folders.sourceStatus->kind = folders.copyStatus->kind = ItemKind::folder;
  EXPECT_FALSE(copyMatchesAsRead(std::nullopt, folders));
  CopiedAttributes unlooked{{}, {}, file, std::nullopt};
  EXPECT_FALSE(copyMatchesAsRead(std::nullopt, unlooked));
}

TEST_F(VerificationTest, AnIndexThatDoesNotLoadAgainOrLacksAnAddedEntryFails) {
  const fs::path index = target / "libraryManifest.plist";
  struct Case {
    std::string written;
    std::string messageStart;
  };
  // The first text ends inside its array and cannot be parsed; only 40 characters of its message
  // are compared. The second is a whole list, but it holds "y" where the change claims to have
  // added "x".
  const Case cases[] = {
      {"<plist version=\"1.0\"><array>",
       formatted(verifyIndexDoesNotLoadText, index, "").substr(0, 40)},
      {TestHome::xmlStringArray({"y"}), formatted(verifyIndexEntryMissingText, index)},
  };
  for (const Case& c : cases) {
    write(index, c.written);
    // The step has no items, so the index is the one thing that can fail and exactly one failure
    // is expected.
    StepReport step;
    step.step = MigrationStep::library;
    step.ran = true;
    IndexChange change;
    change.target = index;
    change.addedEntries = {plist::Value("x")};
    change.writtenBytes = c.written.size() + 1;  // another size: it must load and hold "x"
    step.index = change;
    // The step is copied into the run and the findings are written there, so the results below are
    // read from run[0], not from step.
    std::vector<StepReport> run{step};

    const std::vector<std::string> failures = verifyMigration(realFiles, run);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].starts_with(c.messageStart)) << failures[0];
    EXPECT_EQ(run[0].index->action, IndexAction::failed);
    EXPECT_EQ(run[0].index->message, failures[0]);
  }
}

}  // namespace
}  // namespace tarvo::testing
