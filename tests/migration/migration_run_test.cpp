// The migration run: the three steps in order, stopping at the first failure,
// on a test home with the real preferences tool; and the Library and stamps
// steps one after the other, as a typical run does them.
#include "migration/migration_run.h"

#include <algorithm>
#include <map>
#include <span>

#include "base/text.h"
#include "discovery/catalogue.h"
#include "migration/library_items.h"
#include "migration/plist_merge.h"
#include "migration/user_stamps.h"
#include "plist/plist.h"
#include "tests/migration/migration_fixture.h"
#include "tests/migration/preferences_fixture.h"
#include "tests/support/fault_file_system.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using testing::integer;
using testing::ocrEntry;
using testing::PreferencesFixture;
using testing::TestHome;

// Gives each test two installed applications and source preferences, but no source Library. A test
// that wants the run to get past its first step must call giveSourceALibrary first.
class MigrationRunTest : public PreferencesFixture {
 protected:
  // Takes the first identifier of each catalogue list, so the tests follow the catalogue and do
  // not fix the names here.
  MigrationRunTest() : source(sourceBundleIDs().front()), target(basicTargetBundleIDs().front()) {
    home.installApp(testing::appSpec(source));
    home.installApp(testing::appSpec(target, "Tarvo PDF"));

    plist::Dictionary prefs;
    // Two entries that differ only in their integer. The preferences step keeps 118 and drops 121,
    // so a plain copy of the domain would not pass the success test.
    prefs.set("ocrLanguages", plist::Array{ocrEntry(integer(118)), ocrEntry(integer(121))});
    prefs.set("recent", "a.pdf");
    writeDomain(source, prefs);
    // Read after the setup has finished, so any later difference comes from the run itself.
    targetPreferencesBefore = TestHome::readFile(home.preferencesFile(target));
  }

  void giveSourceALibrary() {
    TestHome::writeFile(home.sourceLocalLibrary(source) / "Book.pdf", "%PDF-1.4 book");
  }

  // Compares whole lines, so "Copying preferences" is not found in a longer line that merely
  // begins with it.
  bool logged(const std::string& line) const {
    const auto lines = log.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::string startLine() const { return "Migrating from " + source + " to " + target; }
  // Compares the file's bytes, not its parsed values, so even a rewrite with equal content in
  // another layout counts as a change.
  bool targetPreferencesUntouched() const {
    return TestHome::readFile(home.preferencesFile(target)) == targetPreferencesBefore;
  }

  std::string source;
  std::string target;
  std::string targetPreferencesBefore;
};

// An empty result means success. The log is printed only if that fails, since it shows how far the
// run got.
TEST_F(MigrationRunTest, AllThreeStepsSucceed) {
  giveSourceALibrary();
  EXPECT_EQ(runMigration(platform, testing::realDefaultsTool, source, target), std::nullopt)
      << log.text();

  const auto lines = log.lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], startLine());
  EXPECT_EQ(lines[1], "Copying Library items");
  // Searched for, not read at a fixed position, because the Library step writes a line for each
  // PDF it copies before this one.
  EXPECT_TRUE(logged("Merging user stamps"));
  // A successful preferences step adds nothing after its heading, so the heading ends the log.
  EXPECT_EQ(lines.back(), "Copying preferences");

  EXPECT_EQ(TestHome::readFile(home.targetLocalLibrary(target) / "Book.pdf"), "%PDF-1.4 book");
  plist::Dictionary expected;
  // Of the entries 118 and 121 written by the fixture only 118 arrives, while "recent" passes
  // through unchanged.
  expected.set("ocrLanguages", plist::Array{ocrEntry(integer(118))});
  expected.set("recent", "a.pdf");
  EXPECT_EQ(readDomain(target), plist::Value(expected));
}

// With the first step failing, the log must hold the start line and the first heading but neither
// later heading, and the target's preferences must stay as they were.
TEST_F(MigrationRunTest, ALibraryFailureStopsTheRun) {
  // No source Library folder.
  const StepResult result = runMigration(platform, testing::realDefaultsTool, source, target);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->message, formatted(cantFindSourceLibraryFolderText, source));

  const auto lines = log.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], startLine());
  EXPECT_EQ(lines[1], "Copying Library items");
  EXPECT_FALSE(logged("Merging user stamps"));
  EXPECT_FALSE(logged("Copying preferences"));
  EXPECT_FALSE(logged(result->message)) << "the run leaves the message to the front end";
  EXPECT_TRUE(targetPreferencesUntouched());
}

// Shows that a failed run is not rolled back: the second step fails, the third never starts, and
// what the first step copied stays in the target.
TEST_F(MigrationRunTest, AStampsFailureStopsTheRunAndKeepsTheLibraryCopies) {
  giveSourceALibrary();
  // The target's stamps index does not load, and the whole-file copy that
  // replaces the merge then finds it standing in the way.
  TestHome::writeFile(home.sourceStamps(source) / std::string(userStampsIndexFileName),
                      TestHome::xmlStringArray({"UserDefinedA.pdf"}));
  TestHome::writeFile(home.targetStamps(target) / std::string(userStampsIndexFileName),
                      "not a property list");

  const StepResult result = runMigration(platform, testing::realDefaultsTool, source, target);
  ASSERT_TRUE(result.has_value()) << log.text();
  // The message names both index files, source first and target second, so the user can tell which
  // copy was refused.
  EXPECT_EQ(result->message,
            formatted(couldntCopyUserStampsPlistText,
                      home.sourceStamps(source) / std::string(userStampsIndexFileName),
                      home.targetStamps(target) / std::string(userStampsIndexFileName)));
  EXPECT_TRUE(logged("Merging user stamps"));
  EXPECT_FALSE(logged("Copying preferences"));
  EXPECT_EQ(TestHome::readFile(home.targetLocalLibrary(target) / "Book.pdf"), "%PDF-1.4 book");
  EXPECT_TRUE(targetPreferencesUntouched());
}

// The export tool is replaced by a script that only exits with 1, so the first two steps succeed
// and the third fails before it can write to the target.
TEST_F(MigrationRunTest, APreferencesFailureNamesBothApplications) {
  giveSourceALibrary();
  const fs::path failingExport = writeTool("failing", "exit 1\n");
  const StepResult result = runMigration(platform, failingExport, source, target);
  // The result carries the broad message with both identifiers; the narrower reason, that the
  // export failed, is found only as the last log line.
  EXPECT_EQ(result, "Copying preferences from " + source + " to " + target);

  const auto lines = log.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Copying preferences");
  EXPECT_EQ(lines.back(), "Failed to export defaults from source application");
  EXPECT_TRUE(targetPreferencesUntouched());
}

// The copies of all steps reach the disk through one flush per folder at the
// end of the run, after the last copy, also when a later step fails.
// Memory that runs out inside a step (here where the step reads a file)
// fails that step with a message and the system's reason, and the run ends
// as after any failure: no exception leaves it.
class MemoryRunsOutAt : public ForwardingFileSystem {
 public:
  // Matches on the file name alone, in whichever folder it is read, and passes every other read on
  // to the wrapped file system.
  MemoryRunsOutAt(FileSystem& target, std::string fileName)
      : ForwardingFileSystem(target), fileName_(std::move(fileName)) {}
  Result<std::unique_ptr<FileText>> readContents(const fs::path& path, std::uintmax_t maxBytes,
                                                 Hold hold) override {
    // Thrown, not returned as a failed Result, so the test goes through the run's handling of
    // exceptions and not its ordinary error path.
    if (path.filename() == fileName_) throw std::bad_alloc();
    return ForwardingFileSystem::readContents(path, maxBytes, hold);
  }

 private:
  std::string fileName_;
};

// Each case names a file that a different step reads, so the prefix of the message proves which
// step the failure was charged to.
TEST_F(MigrationRunTest, MemoryThatRunsOutFailsTheStepWithAMessage) {
  giveSourceALibrary();
  TestHome::writeFile(home.sourceLocalLibrary(source) / "libraryManifest.plist",
                      TestHome::xmlStringArray({"a"}));
  TestHome::writeFile(home.sourceStamps(source) / "userDefinedStamps.plist",
                      TestHome::xmlStringArray({"s"}));
  struct Case {
    const char* file;
    std::string message;
  };
  // In the second case the Library step reads its manifest normally and completes, so the error
  // first appears in the stamps step.
  const Case cases[] = {
      {"libraryManifest.plist", "Copying Library items: not enough memory to finish this step"},
      {"userDefinedStamps.plist", "Merging user stamps: not enough memory to finish this step"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    MemoryRunsOutAt files(platform.files, c.file);
    // Only the file system is exchanged; the log and other services stay the fixture's. The
    // trailing underscore is needed because "short" is a keyword.
    const Platform short_{files, platform.workspace, platform.processes, platform.log,
                          platform.accounts};
    const StepResult result = runMigration(short_, testing::realDefaultsTool, source, target);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->message, c.message);
    // The cause is the system's own text for ENOMEM, kept apart from the message that names the
    // step.
    EXPECT_EQ(result->cause, std::strerror(ENOMEM));
    EXPECT_TRUE(targetPreferencesUntouched());
  }
}

// Records every file operation of a run and checks the order around each new name: copy, data
// flush, name, folder flush, index. A crash between two of them then cannot leave a name without
// its data, or an index entry without its name.
TEST_F(MigrationRunTest, CopiesReachTheDiskBeforeTheirNamesAndNamesBeforeTheirIndex) {
  giveSourceALibrary();
  TestHome::writeFile(home.sourceStamps(source) / "UserDefinedA.pdf", "%PDF-1.4 stamp");
  for (const bool preferencesFail : {false, true}) {
    SCOPED_TRACE(preferencesFail ? "preferences fail" : "all succeed");
    // Both target folders are emptied for each pass. Otherwise the second pass would find the
    // files of the first in place, copy nothing, and have no names to check.
    fs::remove_all(home.targetLocalLibrary(target));
    fs::remove_all(home.targetStamps(target));
    testing::FaultFileSystem recording(platform.files);
    const Platform recorded{recording, platform.workspace, platform.processes, platform.log,
                            platform.accounts};
    const fs::path tool =
        preferencesFail ? writeTool("failing", "exit 1\n") : testing::realDefaultsTool;
    const StepResult result = runMigration(recorded, tool, source, target);
    // A message is expected exactly when the tool fails. The order checks below run in both cases,
    // because the copies must reach the disk even if the preferences step fails later.
    EXPECT_EQ(result.has_value(), preferencesFail) << log.text();

    using testing::FileOperation;
    const auto& calls = recording.calls();
    // Returns the first matching call at or after "from", or calls.size() when there is none. The
    // checks below rely on that: a missing data flush gives a position beyond the link and fails,
    // a missing folder flush cannot be less than any index position and fails, and a missing index
    // leaves only the demand that the folder was flushed.
    const auto position = [&](std::size_t from, auto matches) {
      for (std::size_t i = from; i < calls.size(); ++i) {
        if (matches(calls[i])) return i;
      }
      return calls.size();
    };
    std::size_t named = 0;
    for (std::size_t link = 0; link < calls.size(); ++link) {
      const bool unnamed = calls[link].operation == FileOperation::nameUnnamed;
      // A copy gets its final name in one of two ways, by linking a temporary name or by naming an
      // unnamed file. Other calls are passed over.
      if (!unnamed && calls[link].operation != FileOperation::linkNoReplace) continue;
      ++named;
      const fs::path folder = calls[link].to.parent_path();
      SCOPED_TRACE(calls[link].to);
      // The copy made under the temporary name linked, or unnamed of the
      // same source.
      const std::size_t copied = position(0, [&](const testing::RecordedCall& call) {
        // The two ways are matched differently: an unnamed copy has no path of its own yet, so it
        // is recognised by its source, while a temporary copy is recognised by the path it was
        // written to.
        if (unnamed)
          return call.operation == FileOperation::copyUnnamed && call.path == calls[link].path;
        return call.operation == FileOperation::copyItem && call.to == calls[link].path;
      });
      // Must hold before going on, as the search for the data flush starts from this position.
      ASSERT_LT(copied, link);
      // The search starts at the copy, since a flush made before it would not have covered its
      // data.
      const std::size_t synced = position(copied, [](const testing::RecordedCall& call) {
        return call.operation == FileOperation::syncFileSystem;
      });
      EXPECT_LT(synced, link) << "named before its data was flushed";
      // The search starts at the link, and the folder must be the one that received the name;
      // flushing another folder would not make this name durable.
      const std::size_t flushed = position(link, [&](const testing::RecordedCall& call) {
        return call.operation == FileOperation::flushFolder && call.path == folder;
      });
      // Looks for the first new file written in the same folder after the name was given, which is
      // how an index shows up among the calls.
      const std::size_t indexWritten = position(link, [&](const testing::RecordedCall& call) {
        return call.operation == FileOperation::writeNewFile && call.path.parent_path() == folder;
      });
      EXPECT_LT(flushed, indexWritten) << "the index was written before the name was flushed";
    }
    // A PDF and a stamp, in a batch each: one data flush for each.
    EXPECT_EQ(named, 2u);
    // The paths are compared in order, so the Library's flush must come before that of the stamps.
    EXPECT_EQ(recording.pathsPassedTo(FileOperation::syncFileSystem),
              (std::vector<fs::path>{home.targetLocalLibrary(target), home.targetStamps(target)}));
  }
}

// Counts the listings and the looks made in each folder.
class LookCountingFileSystem : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  // Counts the call before passing it on, so a listing that fails is counted too.
  Result<std::vector<std::string>> directoryEntries(const fs::path& folder) override {
    ++listings[folder];
    return target().directoryEntries(folder);
  }
  std::vector<Result<ItemInfo>> itemsIn(const fs::path& folder,
                                        std::span<const std::string> names) override {
    // Counts names, not calls: one request for three names adds one look to each of the three, so
    // batching alone does not hide a repeated look.
    for (const std::string& name : names) ++looks[folder / name];
    return target().itemsIn(folder, names);
  }
  // Keyed by the path as the caller spelled it. Reading an entry that was never counted gives 0,
  // so a folder that was not listed at all fails an expected count of 1.
  std::map<fs::path, int> listings, looks;
};

// The check that the run fits and the Library step share one listing of
// each folder and one look at each PDF, whether the target has it or not;
// the stamps step, after the Library's copies, looks for itself.
TEST_F(MigrationRunTest, TheFitCheckAndTheLibraryStepListAndLookOnce) {
  // Three source PDFs cover both situations: A and C are absent from the target, while B is there
  // with the same bytes, "%PDF-1.4 B.pdf".
  const fs::path library = home.sourceLocalLibrary(source);
  for (const char* name : {"A.pdf", "B.pdf", "C.pdf"}) {
    TestHome::writeFile(library / name, std::string("%PDF-1.4 ") + name);
  }
  TestHome::writeFile(home.targetLocalLibrary(target) / "B.pdf", "%PDF-1.4 B.pdf");
  TestHome::writeFile(home.sourceStamps(source) / "UserDefinedA.pdf", "%PDF-1.4 stamp");
  LookCountingFileSystem counting(platform.files);
  const Platform counted{counting, platform.workspace, platform.processes, platform.log,
                         platform.accounts};
  ASSERT_EQ(runMigration(counted, testing::realDefaultsTool, source, target), std::nullopt)
      << log.text();

  // Confirms that the missing files really were copied, so the low counts below do not come from a
  // step that did nothing.
  EXPECT_TRUE(fs::exists(home.targetLocalLibrary(target) / "A.pdf"));
  EXPECT_TRUE(fs::exists(home.targetLocalLibrary(target) / "C.pdf"));
  EXPECT_EQ(counting.listings[library], 1);
  EXPECT_EQ(counting.listings[home.targetLocalLibrary(target)], 1);
  for (const char* name : {"A.pdf", "B.pdf", "C.pdf"}) {
    EXPECT_EQ(counting.looks[library / name], 1) << name;
  }
  // Two listings are expected here, one for the fit check and one for the stamps step itself, in
  // contrast to the single listing of the Library.
  EXPECT_EQ(counting.listings[home.sourceStamps(source)], 2);
}

// Both sides are made canonical first, so symbolic links or dots in the build path do not matter;
// the weak form also accepts a path that does not exist.
TEST(StandardDefaultsToolURL, IsTheToolInTheBuildsLibexecFolder) {
  EXPECT_EQ(fs::weakly_canonical(standardDefaultsToolURL()),
            fs::weakly_canonical(fs::path(TARVO_LIBEXEC_DIR) / "defaults"));
}

}  // namespace
}  // namespace tarvo

// The Library and stamps steps one after the other on a prepared home, as a
// typical run does them.
namespace tarvo::testing {
namespace {

namespace fs = std::filesystem;

// Calls the two data steps directly, without the run around them. The expected log therefore has
// no start line and no step headings.
class DataStepsRunTest : public MigrationTest {
 protected:
  // The names of `folder` that `keep` accepts, in the order the file system
  // lists them (the order the steps copy in).
  std::vector<std::string> listed(const fs::path& folder, bool (*keep)(std::string_view)) {
    // The names are left unsorted on purpose, since the expected log must follow the order in
    // which the steps meet them.
    std::vector<std::string> names;
    Result<std::vector<std::string>> entries = realFiles.directoryEntries(folder);
    EXPECT_TRUE(entries.ok());
    // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is recorded
    // above and the function returns before the failed result is read.
    if (!entries.ok()) return names;
    for (const std::string& name : *entries) {
      if (keep(name)) names.push_back(name);
    }
    return names;
  }
};

// Prepares a target that already has an index of its own for both folders, so each step must copy
// files and also merge two lists.
TEST_F(DataStepsRunTest, WritesTheTypicalLinesAndMergedIndexes) {
  home.installApp(appSpec(sourceID));
  home.installApp(appSpec(targetID, "Tarvo PDF Pro"));
  const fs::path sourceLibrary = home.sourceLocalLibrary(sourceID);
  const fs::path targetLibrary = home.targetLocalLibrary(targetID);
  const fs::path sourceStamps = home.sourceStamps(sourceID);
  const fs::path targetStamps = home.targetStamps(targetID);
  write(sourceLibrary / "Report.pdf", "%PDF report");
  write(sourceLibrary / "Invoice 2024.pdf", "%PDF invoice");
  write(sourceLibrary / "libraryManifest.plist",
        TestHome::xmlStringArray({"Report.pdf", "Invoice 2024.pdf"}));
  write(targetLibrary / "libraryManifest.plist", TestHome::xmlStringArray({"Welcome.pdf"}));
  write(sourceStamps / "UserDefined1.pdf", "%PDF stamp 1");
  write(sourceStamps / "UserDefined2.pdf", "%PDF stamp 2");
  write(sourceStamps / "userDefinedStamps.plist",
        TestHome::xmlStringArray({"UserDefined1", "UserDefined2"}));
  // The target's index already names UserDefined2, although its PDF is not there. The file must
  // still be copied, and the name must not be listed twice.
  write(targetStamps / "userDefinedStamps.plist", TestHome::xmlStringArray({"UserDefined2"}));

  EXPECT_EQ(copyLibraryItems(platform(), sourceID, targetID), std::nullopt);
  EXPECT_EQ(mergeUserStamps(platform(), sourceID, targetID), std::nullopt);

  // The target's entries come first and the source's new ones follow in their own order:
  // Welcome.pdf, then Report.pdf and Invoice 2024.pdf.
  const plist::Array library = {"Welcome.pdf", "Report.pdf", "Invoice 2024.pdf"};
  // Starting from UserDefined2 in the target, the source adds UserDefined1; its own UserDefined2
  // is already present and is left out.
  const plist::Array stamps = {"UserDefined2", "UserDefined1"};
  // Put together from real listings because the order of directory entries differs between file
  // systems; fixed lines would pass on one machine and fail on another.
  std::string expected;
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
  // Compares the complete text, so an extra, missing or misplaced line fails as well as a wrong
  // one.
  EXPECT_EQ(log.text(), expected);

  EXPECT_EQ(read(targetLibrary / "Report.pdf"), "%PDF report");
  EXPECT_EQ(read(targetLibrary / "Invoice 2024.pdf"), "%PDF invoice");
  // The index must match byte for byte what the writer produces for the merged list, so its layout
  // is checked along with its entries.
  EXPECT_EQ(read(targetLibrary / "libraryManifest.plist"), plist::writeXml(plist::Value(library)));
  EXPECT_EQ(read(targetStamps / "UserDefined1.pdf"), "%PDF stamp 1");
  EXPECT_EQ(read(targetStamps / "UserDefined2.pdf"), "%PDF stamp 2");
  EXPECT_EQ(read(targetStamps / "userDefinedStamps.plist"), plist::writeXml(plist::Value(stamps)));

  // A second run finds everything in place: nothing is copied, the indexes
  // are rewritten unchanged.
  MemoryLog again;
  // The same services with a fresh log, so the lines of the first run do not mix with those of the
  // second.
  Platform p{realFiles, workspace, processes, again, accounts};
  EXPECT_EQ(copyLibraryItems(p, sourceID, targetID), std::nullopt);
  EXPECT_EQ(mergeUserStamps(p, sourceID, targetID), std::nullopt);
  // Only the two index lines remain, with no copying lines. The lists are those of the first run,
  // which shows that merging again adds no duplicates.
  EXPECT_EQ(again.text(), "New plist is " + plist::describeOrderedSet(library) + "\nNew plist is " +
                              plist::describeOrderedSet(stamps) + "\n");
  EXPECT_EQ(read(targetLibrary / "libraryManifest.plist"), plist::writeXml(plist::Value(library)));
}

}  // namespace
}  // namespace tarvo::testing
