// Plans and runs against real homes, through the sequence both front ends
// drive: a plan changes nothing and equals, item for item, what the following
// run does; the verification after a run catches a copy that the file system
// damaged; failures name their cause.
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
#include "cli/run_report.h"
#include "cli/unattended_run.h"
#include "flow/migration_sequence.h"
#include "migration/copy_items.h"
#include "migration/library_items.h"
#include "migration/migration_report.h"
#include "migration/migration_run.h"
#include "migration/user_stamps.h"
#include "tests/migration/migration_fixture.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/recording_front_end.h"
#include "tests/support/report_schema.h"

namespace tarvo::testing {
namespace {

namespace fs = std::filesystem;

// Builds a home for each test, sends plans and runs through MigrationSequence and compares the
// reports with each other and with the files on disk. migrateFully returns the outcome that a
// RecordingFrontEnd took down, and migrate reduces it to steps and failure; one test goes through
// runUnattended and its report file instead. Faults come from wrappers around the real file
// system, handed in with the Platform. Within a test a plan has to come before the run, because
// the run changes the home they share. verifyMigration can be called again on a run's steps and
// writes its findings into them.
const fs::path defaultsTool = fs::path(TARVO_LIBEXEC_DIR) / "defaults";

// Four languages are listed, 1, 119, 7 and 122, of which a migration to basicTargetID is expected
// to remove two. The zoom key stands for settings that have nothing to do with languages.
std::string preferencesWithLanguages() {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
      "<key>ocrLanguages</key><array>";
  for (int language : {1, 119, 7, 122}) {
    text +=
        "<dict><key>languageEnum</key><integer>" + std::to_string(language) + "</integer></dict>";
  }
  return text + "</array><key>zoom</key><real>1.5</real>\n</dict>\n</plist>\n";
}

// Every file under the home (temporary folder aside) with its content:
// a plan must leave this unchanged.
std::map<std::string, std::string> snapshot(const fs::path& home) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    const std::string relative = fs::relative(entry.path(), home).string();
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
  std::vector<std::string> lines;
  for (const StepReport& step : steps) {
    const std::string name = std::to_string(static_cast<int>(step.step));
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
    // Index and preferences are optional parts of a step. A step that has one in the plan and not
    // in the run yields a line more on one side, so the outlines differ.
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

// Points TMPDIR at a folder inside the home for the length of each test, so that temporary files
// land where snapshot can see them. The members that the functions of homeCases use are public
// here, because those functions get the fixture from outside the class.
class PlanAndRunTest : public MigrationTest {
 public:
  void SetUp() override {
    MigrationTest::SetUp();
    // Kept as a string of its own: the pointer from getenv may no longer hold the old value once
    // setenv has changed the variable.
    if (const char* old = std::getenv("TMPDIR")) savedTmp_ = old;
    fs::create_directories(home.home() / "tmp");
    setenv("TMPDIR", (home.home() / "tmp").c_str(), 1);
  }
  void TearDown() override {
    // A variable that was not set before is removed again, not left empty, so the next test starts
    // as this one did.
    if (savedTmp_) {
      setenv("TMPDIR", savedTmp_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    MigrationTest::TearDown();
  }

  using MigrationTest::home;
  using MigrationTest::platform;
  using MigrationTest::write;
  // A plan or a run through the sequence both front ends drive, with its
  // verification.
  MigrationOutcome migrateFully(const Platform& platform, const std::string& target, bool plan,
                                ContentCheck check = ContentCheck::sizeAndTime) {
    RecordingFrontEnd frontEnd;
    MigrationSequence sequence(platform, defaultsTool, frontEnd);
    MigrationRequest request;
    request.plan = plan;
    request.contentCheck = check;
    sequence.migrate(request, appRecord(sourceID), appRecord(target));
    EXPECT_TRUE(frontEnd.outcome);
    // EXPECT does not end the function, so value_or returns an empty outcome when the front end
    // got none, where value() would throw.
    return frontEnd.outcome.value_or(MigrationOutcome{});
  }
  // Runs with the default check, size and time. When result is given it receives the failure, or
  // is emptied if there was none; null means that the caller does not ask.
  std::vector<StepReport> migrate(const Platform& platform, const std::string& target, bool plan,
                                  StepResult* result = nullptr) {
    MigrationOutcome outcome = migrateFully(platform, target, plan);
    if (result != nullptr) *result = outcome.failure;
    return outcome.steps;
  }

 private:
  std::optional<std::string> savedTmp_;
};

// make is a function because the files can only be written once a test has its own home.
// libraryOutcomes is checked against the items of the plan's first step.
struct HomeCase {
  std::string name;
  std::string target;
  std::function<void(PlanAndRunTest&)> make;
  std::vector<ItemOutcome> libraryOutcomes;  // what the plan must hold, in any order
};

std::vector<HomeCase> homeCases() {
  // This source fixes no outcome by itself. Each case decides how New, Same and Clash fare by what
  // it puts under those names in the target.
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
         localSource(t);
         const fs::path lib = t.home.targetLocalLibrary(targetID);
         TestHome::writeFile(lib / "Same.pdf", "%PDF same");
         TestHome::writeFile(lib / "Clash.pdf", "%PDF target side, longer");
         // Same is in both lists and Old only in the target's, so merging by value has New and
         // Clash left to add.
         TestHome::writeFile(lib / "libraryManifest.plist",
                             TestHome::xmlStringArray({"Same", "Old"}));
         // As long as the source's "stamp two", nine bytes, but with other letters: a difference
         // that only the bytes reveal.
         TestHome::writeFile(t.home.targetStamps(targetID) / "UserDefined2.pdf", "stamp TWO");
       },
       {ItemOutcome::added, ItemOutcome::skippedConflict, ItemOutcome::skippedIdentical}},
      {"iCloud forms, nothing in the target yet",
       basicTargetID,
       [&](PlanAndRunTest& t) {
         // The source's Library is set up only in its iCloud container here, with no local one
         // beside it. The target has its container folder and none of the files.
         t.home.setICloudSignedIn(true);
         const fs::path cloud = t.home.iCloudLibrary(sourceICloudContainer);
         TestHome::writeFile(cloud / "Cloud.pdf", "%PDF from iCloud");
         TestHome::writeFile(cloud / "libraryManifest.plist", TestHome::xmlStringArray({"Cloud"}));
         fs::create_directories(t.home.mobileDocuments() / targetICloudContainer);
         // Has no userDefinedStamps.plist beside it, so this case covers stamps without an index
         // in the source.
         TestHome::writeFile(t.home.sourceStamps(sourceID) / "UserDefined.pdf", "stamp");
         TestHome::writeFile(t.home.preferencesFile(sourceID), preferencesWithLanguages());
       },
       {ItemOutcome::added}},
      {"target iCloud Library, identical copies already there",
       targetID,
       [&](PlanAndRunTest& t) {
         t.home.setICloudSignedIn(true);
         localSource(t);
         const fs::path cloud = t.home.iCloudLibrary(targetICloudContainer);
         // The container gets the PDFs and no manifest: all three copies can be skipped while the
         // index still has no counterpart in the target.
         for (const char* name : {"New.pdf", "Same.pdf", "Clash.pdf"}) {
           fs::create_directories(cloud);
           fs::copy_file(t.home.sourceLocalLibrary(sourceID) / name, cloud / name);
         }
       },
       {ItemOutcome::skippedIdentical, ItemOutcome::skippedIdentical,
        ItemOutcome::skippedIdentical}},
  };
}

// The parameter is a position in the list of homeCases(), not the case itself; SCOPED_TRACE
// supplies the readable name when a check fails.
class PlanEqualsRunTest : public PlanAndRunTest, public ::testing::WithParamInterface<int> {};

TEST_P(PlanEqualsRunTest, PlanChangesNothingAndEqualsTheFollowingRun) {
  const HomeCase c = homeCases()[static_cast<std::size_t>(GetParam())];
  SCOPED_TRACE(c.name);
  {
    c.make(*this);

    const auto before = snapshot(home.home());

    const std::vector<StepReport> plan = migrate(platform(), c.target, true);
    EXPECT_EQ(snapshot(home.home()), before) << "the plan changed the home";
    for (const std::string& line : log.lines()) {
      EXPECT_FALSE(line.starts_with("Copying") || line.starts_with("New plist is") ||
                   line.starts_with("Migrating"))
          << line;
    }

    StepResult runResult;
    // Not const, because verifyMigration takes these steps and writes what it finds into them. The
    // outlines are therefore compared before it is called.
    std::vector<StepReport> run = migrate(platform(), c.target, false, &runResult);
    EXPECT_EQ(outline(plan), outline(run));
    EXPECT_EQ(runResult, std::nullopt);
    EXPECT_TRUE(verifyMigration(realFiles, run).empty());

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

// One number for each home in homeCases(), the end not included; the list and this range have to
// grow together.
INSTANTIATE_TEST_SUITE_P(Homes, PlanEqualsRunTest, ::testing::Range(0, 3));

// The same damaged copy through tarvo-migrate's front end: its report tells
// a failed verification from a failed step, and holds to the schema.
TEST_F(PlanAndRunTest, TheReportOfADamagedCopyIsAFailedVerification) {
  // runUnattended is given no app records, unlike the sequence in migrateFully, so both apps have
  // to be installed where its workspace can find them.
  for (const char* id : {sourceID, targetID}) {
    AppSpec app;
    app.bundleID = id;
    home.installApp(app);
  }
  const fs::path lib = home.sourceLocalLibrary(sourceID);
  for (const char* name : {"A.pdf", "B.pdf"}) write(lib / name, std::string("%PDF ") + name);
  FaultFileSystem faulty(realFiles);
  faulty.corruptCopy(2);
  // The fixture's workspace looks nowhere; this one looks in the home.
  PosixWorkspace apps(realFiles, {home.applicationsFolder()});
  const Platform services{faulty, apps, processes, log, accounts};
  Options options;
  // A check of size and time alone could pass damage that changes neither; comparing contents does
  // not.
  options.compareContents = true;
  options.reportFile = home.home() / "report.json";
  ReportContext context;
  context.startedAt = std::chrono::system_clock::now();
  context.host = "test host";
  context.home = home.home();

  // Status 1 alone does not say whether a step or the verification failed; the kind in the report
  // below does.
  EXPECT_EQ(runUnattended(services, options, context), 1);
  const std::string report = read(*options.reportFile);
  EXPECT_NE(report.find("\"kind\": \"verificationFailed\""), std::string::npos) << report;
  EXPECT_NE(report.find("\"host\": \"test host\""), std::string::npos) << report;
  EXPECT_EQ(reportTextFaults(report, home.home()), "");
}

TEST_F(PlanAndRunTest, PlanNamesTheFailureTheRunMeets) {
  write(home.sourceLocalLibrary(sourceID) / "A.pdf", "%PDF a");
  write(home.sourceLocalLibrary(sourceID) / "libraryManifest.plist", dictionaryRootPlist());

  StepResult planned, ran;
  const auto plan = migrate(platform(), targetID, true, &planned);
  const auto run = migrate(platform(), targetID, false, &ran);
  ASSERT_TRUE(planned);
  EXPECT_EQ(planned, ran);
  EXPECT_EQ(outline(plan), outline(run));
  EXPECT_FALSE(plan[1].ran);
}

TEST_F(PlanAndRunTest, ComparingContentsCatchesACopyDamagedByTheFileSystem) {
  const fs::path lib = home.sourceLocalLibrary(sourceID);
  for (const char* name : {"A.pdf", "B.pdf", "C.pdf"})
    write(lib / name, std::string("%PDF ") + name);
  write(home.preferencesFile(sourceID), preferencesWithLanguages());
  FaultFileSystem faulty(realFiles);
  faulty.corruptCopy(2);

  const MigrationOutcome outcome =
      migrateFully(platformWith(faulty), targetID, false, ContentCheck::bytes);

  // The one failure is expected in the list of the verification, on the damaged item, on its step
  // and on the outcome, so that a reader of any of these learns of it.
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

// Copies as the real file system does, then takes the user's tag off the
// first copy that has one (a copy that lost what it was to keep while every
// call reported success), or reports an access list left out of every copy
// (what a target without access lists makes the real copy note).
class AttributeFaults : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  // The flags can be changed between runs on one object; with both off the copy calls just pass
  // through.
  bool stripTag = false, noteList = false;

  // Both copy calls are covered, so the test holds whichever of them the program uses.
  Status copyItem(const fs::path& from, const fs::path& to) override {
    return afterCopy(target().copyItem(from, to), from, to);
  }
  Status copyFileNoReplace(const fs::path& from, const fs::path& to) override {
    return afterCopy(target().copyFileNoReplace(from, to), from, to);
  }
  // The wrapped file system's notes come first, then those made here. Clearing pending_ keeps a
  // note from being reported again at the next call.
  std::vector<std::string> takeCopyNotes() override {
    std::vector<std::string> notes = target().takeCopyNotes();
    notes.insert(notes.end(), pending_.begin(), pending_.end());
    pending_.clear();
    return notes;
  }

 private:
  // Runs after the wrapped copy. A failed copy is returned as it is, without touching the target
  // or leaving a note; after a successful one the result stays success, whatever was taken off.
  Status afterCopy(Status copied, const fs::path& from, const fs::path& to) {
    if (!copied) return copied;
    if (stripTag) (void)::lremovexattr(to.c_str(), "user.xdg.tags");  // absent: nothing to do
    if (noteList) pending_.push_back(from.string() + ": system.posix_acl_access");
    return copied;
  }
  std::vector<std::string> pending_;
};

TEST_F(PlanAndRunTest, ACopyWithoutItsAttributesIsNeverNamedAndWhatWasLeftOutIsReported) {
  const fs::path lib = home.sourceLocalLibrary(sourceID);
  write(lib / "Tagged.pdf", "%PDF tagged");
  write(home.preferencesFile(sourceID), preferencesWithLanguages());
  if (::lsetxattr((lib / "Tagged.pdf").c_str(), "user.xdg.tags", "red", 3, 0) != 0) {
    GTEST_SKIP() << "no user attributes on this file system";
  }
  const fs::path copy = home.targetLocalLibrary(targetID) / "Tagged.pdf";
  AttributeFaults faulty(realFiles);
  // The loss must be caught under either check: one looks at size and time, the other at contents,
  // and a missing tag changes neither.
  for (ContentCheck check : {ContentCheck::sizeAndTime, ContentCheck::bytes}) {
    SCOPED_TRACE(check == ContentCheck::bytes ? "bytes" : "size and time");
    faulty.stripTag = true;
    const MigrationOutcome stripped = migrateFully(platformWith(faulty), targetID, false, check);
    ASSERT_TRUE(stripped.failure);
    EXPECT_EQ(stripped.failure->message,
              formatted(verifyCopyDiffersText, copy, lib / "Tagged.pdf",
                        formatted(verifyAttributeMissingText, "user.xdg.tags")));
    // symlink_status does not follow links, so even a dangling link under the copy's name would
    // count as present and fail this.
    EXPECT_FALSE(fs::exists(fs::symlink_status(copy))) << "checked before it got its name";
  }

  // The rounds above left nothing under the copy's name, so this run copies afresh through the
  // same wrapper.
  faulty.stripTag = false;
  faulty.noteList = true;
  const MigrationOutcome noted = migrateFully(platformWith(faulty), targetID, false);
  ASSERT_FALSE(noted.failure) << noted.failure->message;
  const std::string note = (lib / "Tagged.pdf").string() + ": system.posix_acl_access";
  ASSERT_EQ(noted.steps[0].items.size(), 1u);
  EXPECT_EQ(noted.steps[0].items[0].notKept, std::vector<std::string>{note});
  EXPECT_NE(log.text().find(formatted(copyNotKeptText, note)), std::string::npos) << log.text();
  RunSummary summary;
  summary.steps = noted.steps;
  EXPECT_NE(jsonReport(summary).find("\"notKept\": [\n            \"" + note + "\""),
            std::string::npos)
      << jsonReport(summary);
  // Eight bytes are room enough for the value. lgetxattr returns its length, 3 for "red", or -1 if
  // the attribute were gone: the access list is noted as left out, while the tag was kept.
  char tag[8];
  EXPECT_EQ(::lgetxattr(copy.c_str(), "user.xdg.tags", tag, sizeof tag), 3);
}

// The check after the run takes a copy's attributes as proven only while the
// name holds the very file that was checked before it was named: another
// file put in its place, of the same size and time, is read again.
TEST_F(PlanAndRunTest, VerificationReadsTheAttributesOfACopyReplacedAfterItWasChecked) {
  const fs::path lib = home.sourceLocalLibrary(sourceID);
  write(lib / "Tagged.pdf", "%PDF tagged");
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
  const fs::path other = copy.parent_path() / "Other";
  write(other, "%PDF tagged");
  // Both times are taken from the checked copy and set on the other file, so that neither size nor
  // modification time gives the swap away.
  const struct timespec times[2] = {checked.st_atim, checked.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
  fs::rename(other, copy);

  const std::vector<std::string> failures = verifyMigration(realFiles, run);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], formatted(verifyCopyDiffersText, copy, lib / "Tagged.pdf",
                                   formatted(verifyAttributeMissingText, "user.xdg.tags")));
}

TEST_F(PlanAndRunTest, VerificationCatchesAnIndexThatDoesNotLoadAgain) {
  write(home.sourceLocalLibrary(sourceID) / "libraryManifest.plist",
        TestHome::xmlStringArray({"x"}));
  std::vector<StepReport> run = migrate(platform(), targetID, false);
  ASSERT_TRUE(run[0].index);
  // The array is never closed, so the list no longer parses. It is written after the run, so only
  // the verification that follows can notice.
  write(run[0].index->target, "<plist version=\"1.0\"><array>");

  const std::vector<std::string> failures = verifyMigration(realFiles, run);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("does not load again"), std::string::npos) << failures[0];
  // The finding is written into the run's own steps, so a report made from them afterwards shows
  // the index as failed.
  EXPECT_EQ(run[0].index->action, IndexAction::failed);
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
  // In the first case the target holds A twice and gains B alone. A repeat in the source counts
  // once: B, C, C, D against A, B, A adds C and D.
  const Case cases[] = {
      {{"A", "A"}, {"B"}, {"B"}},
      {{"A", "B", "A"}, {"B", "C", "C", "D"}, {"C", "D"}},
      {{"A", "A", "A"}, {"B"}, {"B"}},
      {{"X", "Y", "X"}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(TestHome::xmlStringArray(c.target) + " + " + TestHome::xmlStringArray(c.source));
    // The previous case's run left its merged list here. remove_all accepts a folder that is
    // missing, as it may be in the first round.
    fs::remove_all(home.targetLocalLibrary(targetID));
    write(home.sourceLocalLibrary(sourceID) / "libraryManifest.plist",
          TestHome::xmlStringArray(c.source));
    write(home.targetLocalLibrary(targetID) / "libraryManifest.plist",
          TestHome::xmlStringArray(c.target));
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
    if (p == folder_) return errorFromErrno("Couldn't list the folder " + p.native(), EACCES);
    return ForwardingFileSystem::directoryEntries(p);
  }
  Result<ItemInfo> itemInfo(const fs::path& p) override {
    // With the flag on, names inside the folder cannot be looked up, as with mode 000. Without it
    // a known name can still be looked up although the list is refused, as with mode 0300.
    if (refuseLookups_ && p.parent_path() == folder_) {
      return errorFromErrno("Couldn't look at " + p.native(), EACCES);
    }
    return ForwardingFileSystem::itemInfo(p);
  }
  bool itemExists(const fs::path& p) override {
    // A bool has no room for an error, so the refusal looks like absence here. A caller that asked
    // only this could not tell a refused item from a missing one.
    if (refuseLookups_ && p.parent_path() == folder_) return false;
    return ForwardingFileSystem::itemExists(p);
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
  // The two Library cases differ only in whether the items inside can be looked up, and expect one
  // message. The stamps case refuses the list alone.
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
    // Both target folders are cleared, whichever step was refused, so that the next case's check
    // for an index sees only its own result.
    fs::remove_all(home.targetLocalLibrary(targetID));
    fs::remove_all(home.targetStamps(targetID));
  }
}

// A failed copy keeps the step's message as it is and says why beside it, in
// the outcome and in the report.
TEST_F(PlanAndRunTest, FailuresCarryTheSystemsCause) {
  const fs::path library = home.sourceLocalLibrary(sourceID);
  write(library / "A.pdf", "%PDF a");
  FaultFileSystem full(realFiles);
  // Both copy calls fail from the first one on, so neither a retry nor a switch from one to the
  // other gets a file across.
  full.failCallsFrom(FileOperation::copyFileNoReplace, 1, ENOSPC);
  full.failCallsFrom(FileOperation::copyItem, 1, ENOSPC);

  const MigrationOutcome outcome = migrateFully(platformWith(full), targetID, false);
  ASSERT_TRUE(outcome.failure);
  // The message names source and destination and is compared whole; the reason is kept apart in
  // cause, which is the system's text for ENOSPC.
  EXPECT_EQ(outcome.failure->message, formatted(cantCopyLibraryItemText, library / "A.pdf",
                                                home.targetLocalLibrary(targetID) / "A.pdf"));
  EXPECT_EQ(outcome.failure->cause, "No space left on device");

  // Filled by hand from the outcome, since jsonReport works from a summary and not from a front
  // end.
  RunSummary summary;
  summary.steps = outcome.steps;
  summary.failure = outcome.failure;
  summary.exitStatus = 1;
  const std::string json = jsonReport(summary);
  EXPECT_NE(json.find("\"cause\": \"No space left on device\""), std::string::npos) << json;
}

}  // namespace
}  // namespace tarvo::testing
