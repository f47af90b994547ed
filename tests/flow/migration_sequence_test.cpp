// Plans and runs against real homes, through the sequence both front ends
// drive: a plan changes nothing and equals, item for item, what the following
// run does; the verification after a run catches a copy that the file system
// damaged; failures name their cause; a run waits for the run lock and a
// plan needs none.
#include "flow/migration_sequence.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "migration/copy_items.h"
#include "migration/library_items.h"
#include "migration/migration_run.h"
#include "migration/run_lock.h"
#include "migration/user_stamps.h"
#include "migration/verification.h"
#include "tests/flow/sequence_fixture.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/recording_front_end.h"

namespace tarvo::testing {
namespace {

namespace fs = std::filesystem;

// Every file under the home (temporary folder aside) with its content:
// a plan must leave this unchanged.
std::map<std::string, std::string> snapshot(const fs::path& home) {
  // Keys are paths relative to the home and folders count as entries, so comparing two snapshots
  // with == finds a changed byte as well as anything created or removed, an empty folder included.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    const std::string relative = fs::relative(entry.path(), home).string();
    // Inside tmp only names are kept, not contents. A file left there still shows up as a new key,
    // but rewriting one that was there before does not.
    if (relative.starts_with("tmp/") || relative == "tmp") {
      files[relative] = "(temporary folder)";
    } else {
      files[relative] = entry.is_regular_file() ? TestHome::readFile(entry.path()) : "(folder)";
    }
  }
  if (fs::exists(home / "tmp"))
    files["tmp entries"] = std::to_string(
        std::distance(fs::directory_iterator(home / "tmp"), fs::directory_iterator()));
  return files;
}

// What a plan or a run did, in a form that compares item for item.
std::vector<std::string> outline(const std::vector<StepReport>& steps) {
  // Lines follow the order of the steps and of the items within them, so a plan and a run that did
  // the same things in another order do not compare equal.
  std::vector<std::string> lines;
  for (const StepReport& step : steps) {
    const std::string name = std::to_string(static_cast<int>(step.step));
    // The failure goes in by its message alone: two outlines can be equal while the causes differ.
    // A step without a failure shows "-" and one without a target folder an empty path.
    lines.push_back(name + " ran=" + std::to_string(step.ran) +
                    " target=" + step.targetFolder.value_or("").string() +
                    " created=" + std::to_string(step.targetFolderCreated) +
                    " failure=" + (step.failure ? step.failure->message : "-"));
    for (const ReportedItem& item : step.items) {
      lines.push_back(name + " " + step.sourceOf(item).string() + " -> " +
                      step.destinationOf(item).string() +
                      " outcome=" + std::to_string(static_cast<int>(item.outcome)) +
                      " bytes=" + std::to_string(item.bytes));
    }
    if (step.index) {
      lines.push_back(name + " index " + step.index->target.string() +
                      " action=" + std::to_string(static_cast<int>(step.index->action)) +
                      " added=" + plist::describe(plist::Value(step.index->addedEntries)));
    }
    if (step.preferences) {
      std::string keys;
      for (const auto& key : step.preferences->keysSet) keys += key + ",";
      lines.push_back(name + " keys=" + keys + " removed=" +
                      plist::describe(plist::Value(step.preferences->removedOCRLanguages)));
    }
  }
  return lines;
}

struct HomeCase {
  std::string name;
  std::string target;
  std::function<void(PlanAndRunTest&)> make;
  std::vector<ItemOutcome> libraryOutcomes;  // what the plan must hold, in any order
};

std::vector<HomeCase> homeCases() {
  const auto localSource = [](PlanAndRunTest& t) {
    const fs::path lib = t.home.sourceLocalLibrary(sourceID);
    TestHome::writeFile(lib / "New.pdf", "%PDF new");
    TestHome::writeFile(lib / "Same.pdf", "%PDF same");
    TestHome::writeFile(lib / "Clash.pdf", "%PDF source side");
    TestHome::writeFile(lib / "libraryManifest.plist",
                        TestHome::xmlStringArray({"New", "Same", "Clash"}));
    const fs::path stamps = t.home.sourceStamps(sourceID);
    TestHome::writeFile(stamps / "UserDefined1.pdf", "stamp one");
    TestHome::writeFile(stamps / "UserDefined2.pdf", "stamp two");
    TestHome::writeFile(stamps / "userDefinedStamps.plist",
                        TestHome::xmlStringArray({"one", "two"}));
    TestHome::writeFile(t.home.preferencesFile(sourceID), preferencesWithLanguages());
  };
  return {
      {"conflicts and skips",
       targetID,
       [&](PlanAndRunTest& t) {
         // Traced against the source: New.pdf is missing in the target and is added, Same.pdf
         // holds equal bytes and is skipped as identical, Clash.pdf has 24 bytes against the
         // source's 16 and is skipped as a conflict.
         localSource(t);
         const fs::path lib = t.home.targetLocalLibrary(targetID);
         TestHome::writeFile(lib / "Same.pdf", "%PDF same");
         TestHome::writeFile(lib / "Clash.pdf", "%PDF target side, longer");
         TestHome::writeFile(lib / "libraryManifest.plist",
                             TestHome::xmlStringArray({"Same", "Old"}));
         // "stamp TWO" is as long as the source's "stamp two", nine bytes each, so a comparison by
         // size alone could not tell these two apart.
         TestHome::writeFile(t.home.targetStamps(targetID) / "UserDefined2.pdf", "stamp TWO");
       },
       {ItemOutcome::added, ItemOutcome::skippedConflict, ItemOutcome::skippedIdentical}},
      {"iCloud forms, nothing in the target yet",
       basicTargetID,
       [&](PlanAndRunTest& t) {
         t.home.setICloudSignedIn(true);
         const fs::path cloud = t.home.iCloudLibrary(sourceICloudContainer);
         TestHome::writeFile(cloud / "Cloud.pdf", "%PDF from iCloud");
         TestHome::writeFile(cloud / "libraryManifest.plist", TestHome::xmlStringArray({"Cloud"}));
         fs::create_directories(t.home.mobileDocuments() / targetICloudContainer);
         TestHome::writeFile(t.home.sourceStamps(sourceID) / "UserDefined.pdf", "stamp");
         TestHome::writeFile(t.home.preferencesFile(sourceID), preferencesWithLanguages());
       },
       {ItemOutcome::added}},
      {"target iCloud Library, identical copies already there",
       targetID,
       [&](PlanAndRunTest& t) {
         t.home.setICloudSignedIn(true);
         // Must come before the loop below, which copies the three PDFs out of the source that
         // this call fills. copy_file throws when its source is missing.
         localSource(t);
         const fs::path cloud = t.home.iCloudLibrary(targetICloudContainer);
         for (const char* name : {"New.pdf", "Same.pdf", "Clash.pdf"}) {
           fs::create_directories(cloud);
           fs::copy_file(t.home.sourceLocalLibrary(sourceID) / name, cloud / name);
         }
       },
       {ItemOutcome::skippedIdentical, ItemOutcome::skippedIdentical,
        ItemOutcome::skippedIdentical}},
  };
}

class PlanEqualsRunTest : public PlanAndRunTest, public ::testing::WithParamInterface<int> {};

// Plans and then runs on one home. The order matters: once a run has copied New.pdf, a plan would
// report it as already there, and the two outlines could not be equal.
TEST_P(PlanEqualsRunTest, PlanChangesNothingAndEqualsTheFollowingRun) {
  const HomeCase c = homeCases()[static_cast<std::size_t>(GetParam())];
  SCOPED_TRACE(c.name);
  {
    c.make(*this);

    const auto before = snapshot(home.home());

    const std::vector<StepReport> plan = migrate(platform(), c.target, true);
    EXPECT_EQ(snapshot(home.home()), before) << "the plan changed the home";
    // This loop has to stay above the run: the log is shared, and lines that a run writes about
    // its copying could fail it.
    for (const std::string& line : log.lines()) {
      EXPECT_FALSE(line.starts_with("Copying") || line.starts_with("New plist is") ||
                   line.starts_with("Migrating"))
          << line;
    }

    StepResult runResult;
    std::vector<StepReport> run = migrate(platform(), c.target, false, &runResult);
    EXPECT_EQ(outline(plan), outline(run));
    EXPECT_EQ(runResult, std::nullopt);
    EXPECT_TRUE(verifyMigration(realFiles, run).empty());

    // A multiset ignores order and keeps counts, so three identical skips in the expectation need
    // exactly three in the plan.
    std::multiset<ItemOutcome> expected(c.libraryOutcomes.begin(), c.libraryOutcomes.end());
    std::multiset<ItemOutcome> planned;
    for (const ReportedItem& item : plan[0].items) planned.insert(item.outcome);
    EXPECT_EQ(planned, expected);
    EXPECT_TRUE(plan[2].preferences);
    if (c.target == basicTargetID) {
      ASSERT_TRUE(plan[2].preferences);
      EXPECT_EQ(plan[2].preferences->removedOCRLanguages.size(), 2u);
    }
  }
}

// The end is exclusive: Range(0, 3) gives 0, 1 and 2, one for each home. A home added to the list
// runs only when the end grows with it, and an end beyond the list would index past it, since
// operator[] does not check.
INSTANTIATE_TEST_SUITE_P(Homes, PlanEqualsRunTest, ::testing::Range(0, 3));

TEST_F(PlanAndRunTest, PlanNamesTheFailureTheRunMeets) {
  write(home.sourceLocalLibrary(sourceID) / "A.pdf", "%PDF a");
  write(home.sourceLocalLibrary(sourceID) / "libraryManifest.plist", dictionaryRootPlist());

  StepResult planned, ran;
  const auto plan = migrate(platform(), targetID, true, &planned);
  const auto run = migrate(platform(), targetID, false, &ran);
  // Two empty results would compare equal too; this makes sure that there is a failure to compare.
  ASSERT_TRUE(planned);
  EXPECT_EQ(planned, ran);
  EXPECT_EQ(outline(plan), outline(run));
  // A failure in the library step stops the sequence before the next step. The equal outlines
  // above carry this over to the run.
  EXPECT_FALSE(plan[1].ran);
}

TEST_F(PlanAndRunTest, ComparingContentsCatchesACopyDamagedByTheFileSystem) {
  const fs::path lib = home.sourceLocalLibrary(sourceID);
  for (const char* name : {"A.pdf", "B.pdf", "C.pdf"})
    write(lib / name, std::string("%PDF ") + name);
  write(home.preferencesFile(sourceID), preferencesWithLanguages());
  FaultFileSystem faulty(realFiles);
  // The second copy is damaged on its way to the disk, so the fault is expected at items[1], with
  // an intact copy on either side to show that the verification blames no neighbour.
  faulty.corruptCopy(2);

  const MigrationOutcome outcome =
      migrateFully(platformWith(faulty), targetID, false, ContentCheck::bytes);

  // The one failure has to appear in four places: this list, the damaged item, its step and the
  // outcome as a whole. The checks below go through them in turn.
  ASSERT_EQ(outcome.verificationFailures.size(), 1u);
  const std::string& failure = outcome.verificationFailures[0];
  const StepReport& library = outcome.steps[0];
  const ReportedItem& damaged = library.items[1];
  EXPECT_EQ(damaged.outcome, ItemOutcome::failed);
  EXPECT_EQ(damaged.failure, failure);
  // The detail (how they differ) ends the message.
  EXPECT_TRUE(failure.starts_with(formatted(verifyCopyDiffersText, library.destinationOf(damaged),
                                            library.sourceOf(damaged), "")))
      << failure;
  EXPECT_EQ(library.failure, failure);
  EXPECT_EQ(outcome.failure, failure) << "a verification failure fails the run";
  EXPECT_EQ(library.items[0].outcome, ItemOutcome::added);
  EXPECT_EQ(library.items[2].outcome, ItemOutcome::added);
}

// The check after the run takes a copy's attributes as proven only while the
// name holds the very file that was checked before it was named: another
// file put in its place, of the same size and time, is read again.
TEST_F(PlanAndRunTest, VerificationReadsTheAttributesOfACopyReplacedAfterItWasChecked) {
  const fs::path lib = home.sourceLocalLibrary(sourceID);
  write(lib / "Tagged.pdf", "%PDF tagged");
  // The value is the three bytes of "red", without a terminator, and flag 0 creates the attribute
  // or replaces it.
  if (::lsetxattr((lib / "Tagged.pdf").c_str(), "user.xdg.tags", "red", 3, 0) != 0) {
    GTEST_SKIP() << "no user attributes on this file system";
  }
  std::vector<StepReport> run = migrate(platform(), targetID, false);
  const fs::path copy = home.targetLocalLibrary(targetID) / "Tagged.pdf";
  ASSERT_EQ(run[0].items.size(), 1u);
  ASSERT_EQ(run[0].items[0].outcome, ItemOutcome::added);
  EXPECT_TRUE(verifyMigration(realFiles, run).empty());

  struct stat checked;
  ASSERT_EQ(::lstat(copy.c_str(), &checked), 0);
  // "Other" gets the same eleven bytes as the copy but never the tag.
  const fs::path other = copy.parent_path() / "Other";
  write(other, "%PDF tagged");
  const struct timespec times[2] = {checked.st_atim, checked.st_mtim};
  // Comes after the write, which sets a new modification time, and before the rename, which keeps
  // it. The name then holds another inode whose size and modification time match those of the
  // checked file.
  ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
  fs::rename(other, copy);

  const std::vector<std::string> failures = verifyMigration(realFiles, run);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], formatted(verifyCopyDiffersText, copy, lib / "Tagged.pdf",
                                   formatted(verifyAttributeMissingText, "user.xdg.tags")));
}

}  // namespace
}  // namespace tarvo::testing

namespace tarvo::testing {
namespace {

// "Added" is what the written list gains over the target, by value, also
// when the target repeats itself.
TEST_F(PlanAndRunTest, AddedEntriesAreWhatTheTargetDidNotHold) {
  struct Case {
    std::vector<std::string> target, source, added;
  };
  // In the second case B is already in the target, C comes twice in the source but is added once,
  // and D is new, which leaves C, D. In the last case the source is empty and adds nothing,
  // however often the target repeats X.
  const Case cases[] = {
      {{"A", "A"}, {"B"}, {"B"}},
      {{"A", "B", "A"}, {"B", "C", "C", "D"}, {"C", "D"}},
      {{"A", "A", "A"}, {"B"}, {"B"}},
      {{"X", "Y", "X"}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(TestHome::xmlStringArray(c.target) + " + " + TestHome::xmlStringArray(c.source));
    fs::remove_all(home.targetLocalLibrary(targetID));
    write(home.sourceLocalLibrary(sourceID) / "libraryManifest.plist",
          TestHome::xmlStringArray(c.source));
    write(home.targetLocalLibrary(targetID) / "libraryManifest.plist",
          TestHome::xmlStringArray(c.target));
    // The plan has to come first. The run writes the merged list to the target, after which a plan
    // would find nothing left to add.
    for (bool plan : {true, false}) {
      const MigrationOutcome outcome = migrateFully(platform(), targetID, plan);
      ASSERT_TRUE(outcome.steps[0].index);
      std::vector<std::string> added;
      for (const plist::Value& entry : outcome.steps[0].index->addedEntries) {
        if (entry.asString()) added.emplace_back(*entry.asString());
      }
      EXPECT_EQ(added, c.added) << (plan ? "plan" : "run");
    }
  }
}

// A file system that refuses to list one folder, as the system does for a
// folder its user may not read (the tests run as root, whom modes do not stop).
class RefusingFolder : public ForwardingFileSystem {
 public:
  RefusingFolder(FileSystem& real, fs::path folder, bool refuseLookups)
      : ForwardingFileSystem(real), folder_(std::move(folder)), refuseLookups_(refuseLookups) {}
  Result<std::vector<std::string>> directoryEntries(const fs::path& p) override {
    // Paths compare by their spelling, without resolving links or dots, so the folder must be
    // given just as the code under test asks for it.
    if (p == folder_) return errorFromErrno("Couldn't list the folder " + p.native(), EACCES);
    return ForwardingFileSystem::directoryEntries(p);
  }
  Result<ItemInfo> lookAt(const fs::path& p, Look look) override {
    // Only the folder's direct children are refused. The folder itself can still be looked at, as
    // in POSIX, where that takes search permission on its parent and none on the folder.
    if (refuseLookups_ && p.parent_path() == folder_) {
      return errorFromErrno("Couldn't look at " + p.native(), EACCES);
    }
    return ForwardingFileSystem::lookAt(p, look);
  }

 private:
  fs::path folder_;
  bool refuseLookups_;
};

// A source folder that is there but refused fails its step, in a plan and in
// a run, and nothing of it is merged; only a folder that is truly absent is
// "not found".
TEST_F(PlanAndRunTest, RefusedSourceFoldersFailTheirStep) {
  const fs::path library = home.sourceLocalLibrary(sourceID);
  write(library / "A.pdf", "%PDF a");
  write(library / "libraryManifest.plist", TestHome::xmlStringArray({"A"}));
  const fs::path stamps = home.sourceStamps(sourceID);
  write(stamps / "UserDefined1.pdf", "stamp");
  write(stamps / "userDefinedStamps.plist", TestHome::xmlStringArray({"UserDefined1.pdf"}));

  struct Case {
    fs::path folder;
    bool refuseLookups;  // also refuse to say whether the items inside exist (mode 000)
    std::string message;
  };
  // Mode 0300 allows looking up a name but not listing; mode 000 allows neither. The Library must
  // fail with the same message in both, so a manifest that can be seen does not rescue the step.
  const Case cases[] = {
      {library, true, formatted(cantFindSourceLibraryFolderText, sourceID)},
      {library, false, formatted(cantFindSourceLibraryFolderText, sourceID)},
      {stamps, false, formatted(couldntListSourceStampsFolderText, stamps)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.native() + (c.refuseLookups ? " (mode 000)" : " (mode 0300)"));
    RefusingFolder refusing(realFiles, c.folder, c.refuseLookups);
    for (bool plan : {true, false}) {
      const MigrationOutcome outcome = migrateFully(platformWith(refusing), targetID, plan);
      ASSERT_TRUE(outcome.failure) << (plan ? "plan" : "run");
      EXPECT_EQ(outcome.failure->message, c.message);
      EXPECT_EQ(outcome.failure->cause.find("Permission denied") != std::string::npos, true)
          << outcome.failure->cause;
    }
    const fs::path index = c.folder == library
                               ? home.targetLocalLibrary(targetID) / "libraryManifest.plist"
                               : home.targetStamps(targetID) / "userDefinedStamps.plist";
    EXPECT_FALSE(fs::exists(index)) << "an index of files that were not copied";
    // Both target folders go, whichever step was refused, so the next case's check cannot find an
    // index left by this one.
    fs::remove_all(home.targetLocalLibrary(targetID));
    fs::remove_all(home.targetStamps(targetID));
  }
}

class RunLockTest : public MigrationTest {
 protected:
  Result<std::unique_ptr<RunLock>> take() {
    // With a wait of zero the attempt does not linger for a lock that is held. The caller keeps
    // the lock as long as it keeps the returned pointer.
    return RunLock::take(realFiles, home.home(), std::chrono::milliseconds(0), {});
  }
  fs::path target() const { return home.targetLocalLibrary(targetID); }
};

// Four requests meet one lock: two runs while it is held, a plan while it is held, and a run after
// it is let go. Each gets its own front end, since a front end records what happened to it.
TEST_F(RunLockTest, TheSequenceOfBothFrontEndsRunsOnlyWithTheLock) {
  write(home.sourceLocalLibrary(sourceID) / "Report.pdf", "report");
  const fs::path copy = target() / "Report.pdf";
  Result<std::unique_ptr<RunLock>> other = take();
  ASSERT_TRUE(other);
  MigrationRequest request;
  request.otherRunWait = std::chrono::seconds(1);

  RecordingFrontEnd unattended;
  MigrationSequence(platform(), "/nonexistent/defaults", unattended)
      .migrate(request, appRecord(sourceID), appRecord(targetID));
  // The unattended front end is told of the other run, is asked to wait once for the second
  // requested, and is left without an outcome.
  EXPECT_TRUE(unattended.otherRunWasActive);
  EXPECT_EQ(unattended.waitedFor, std::vector<std::chrono::seconds>{std::chrono::seconds(1)});
  EXPECT_FALSE(unattended.outcome);

  WindowLikeFrontEnd window;
  MigrationSequence(platform(), "/nonexistent/defaults", window)
      .migrate(MigrationRequest{}, appRecord(sourceID), appRecord(targetID));
  // This front end does get an outcome: nothing was started, the failure is the text about the
  // other run, and each step is listed as not run.
  ASSERT_TRUE(window.outcome);
  EXPECT_FALSE(window.started);
  EXPECT_EQ(window.outcome->failure, std::string(otherRunActiveText));
  for (const StepReport& step : window.outcome->steps) EXPECT_FALSE(step.ran);
  EXPECT_FALSE(fs::exists(copy));

  // A plan changes nothing and needs no lock.
  request.plan = true;
  RecordingFrontEnd planner;
  MigrationSequence(platform(), "/nonexistent/defaults", planner)
      .migrate(request, appRecord(sourceID), appRecord(targetID));
  ASSERT_TRUE(planner.outcome);
  // The lock is still held by other here, so this shows that the plan went ahead without being
  // stopped by it.
  EXPECT_FALSE(planner.otherRunWasActive);
  EXPECT_FALSE(fs::exists(copy));

  // Let go: the run goes ahead.
  other->reset();
  request.plan = false;
  RecordingFrontEnd after;
  MigrationSequence(platform(), "/nonexistent/defaults", after)
      .migrate(request, appRecord(sourceID), appRecord(targetID));
  EXPECT_FALSE(after.otherRunWasActive);
  EXPECT_EQ(read(copy), "report");
}

}  // namespace
}  // namespace tarvo::testing
