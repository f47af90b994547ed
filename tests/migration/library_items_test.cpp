#include "migration/library_items.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "migration/user_stamps.h"
#include "migration/verification.h"
#include "platform/safe_files.h"
#include "tests/migration/migration_fixture.h"
#include "tests/support/fault_file_system.h"

namespace tarvo::testing {
namespace {

namespace fs = std::filesystem;

struct NameCase {
  const char* name;
  bool libraryPDF;
  bool userStamp;
};

TEST(NameFilters, AreCaseSensitiveAndExact) {
  const std::vector<NameCase> cases = {
      {"Report.pdf", true, false},        {"Scan.PDF", false, false},
      {"notes.txt", false, false},        {"libraryManifest.plist", false, false},
      {"UserDefined1.pdf", true, true},   {"userdefined2.pdf", true, false},
      {"UserDefined3.PDF", false, false}, {"UserDefined4.pdf.bak", false, false},
      {"UserDefined.pdf", true, true},    {"Other.pdf", true, false},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(isLibraryPDFName(c.name), c.libraryPDF) << c.name;
    EXPECT_EQ(isUserStampName(c.name), c.userStamp) << c.name;
  }
}

class LibraryItemsTest : public MigrationTest {
 protected:
  fs::path source() const { return home.sourceLocalLibrary(sourceID); }
  fs::path target() const { return home.targetLocalLibrary(targetID); }
  std::string copyingLine(const std::string& name) const {
    return "Copying Library PDF from " + (source() / name).native() + " to " +
           (target() / name).native();
  }
};

TEST_F(LibraryItemsTest, CopiesOnlyNewTopLevelPDFs) {
  write(source() / "Report.pdf", "report");
  write(source() / "Scan.PDF", "scan");
  write(source() / "notes.txt", "notes");
  write(source() / "Old.pdf", "source bytes");
  write(source() / "Bundle.pdf" / "page1", "page");  // a folder named like a PDF goes whole
  write(target() / "Old.pdf", "target bytes");

  EXPECT_EQ(copyLibraryItems(platform(), sourceID, targetID), std::nullopt);
  EXPECT_EQ(read(target() / "Report.pdf"), "report");
  EXPECT_EQ(read(target() / "Bundle.pdf" / "page1"), "page");
  EXPECT_EQ(read(target() / "Old.pdf"), "target bytes");
  EXPECT_FALSE(fs::exists(target() / "Scan.PDF"));
  EXPECT_FALSE(fs::exists(target() / "notes.txt"));

  std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  std::sort(lines.begin(), lines.begin() + 2);
  EXPECT_EQ(lines[0], copyingLine("Bundle.pdf"));
  EXPECT_EQ(lines[1], copyingLine("Report.pdf"));
  // Only the merge's line follows: the manifest is not copied by the loop.
  EXPECT_EQ(lines[2], "Couldn't find source Library manifest at " +
                          (source() / "libraryManifest.plist").native());
}

TEST_F(LibraryItemsTest, MissingFoldersFailTheStep) {
  // No source Library in either form; the target's local folder is made first.
  home.setICloudSignedIn(true);
  EXPECT_EQ(copyLibraryItems(platform(), sourceID, targetID),
            "Can't find source Library folder for " + std::string(sourceID));
  EXPECT_TRUE(fs::is_directory(target()));

  // The target's local folder cannot be made and there is no target iCloud Library.
  const std::string blockedTarget = "com.brevan.TarvoPDFPro.retail";
  write(home.targetLocalLibrary(blockedTarget).parent_path(), "in the way");
  fs::create_directories(source());
  EXPECT_EQ(copyLibraryItems(platform(), sourceID, blockedTarget),
            "Can't find target Library folder for " + blockedTarget);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Couldn't create target Library folder at " +
                                                  home.targetLocalLibrary(blockedTarget).native()});
}

// A source folder that is there but cannot be listed keeps the step's
// message; the cause says that it was found and could not be listed, and why.
TEST_F(LibraryItemsTest, UnlistableSourceFolderSaysSoInTheCause) {
  for (const int err : {EACCES, EMFILE}) {
    write(source() / "Report.pdf", "report");
    FaultFileSystem faults(realFiles);
    faults.failCall(FileOperation::directoryEntries, 1, err);
    const StepResult result = copyLibraryItems(platformWith(faults), sourceID, targetID);
    ASSERT_TRUE(result.has_value()) << err;
    EXPECT_EQ(result->message, formatted(cantFindSourceLibraryFolderText, sourceID));
    EXPECT_EQ(result->cause,
              formatted(sourceFolderNotListedText, source().native(), std::strerror(err)));
  }
}

TEST_F(LibraryItemsTest, UnreadableSourceManifestFailsAfterTheCopies) {
  write(source() / "Report.pdf", "report");
  write(source() / "libraryManifest.plist", dictionaryRootPlist());
  write(target() / "libraryManifest.plist", TestHome::xmlStringArray({"kept"}));

  EXPECT_EQ(
      copyLibraryItems(platform(), sourceID, targetID),
      "Couldn't load source library plist at " + (source() / "libraryManifest.plist").native());
  EXPECT_EQ(read(target() / "Report.pdf"), "report");
  EXPECT_EQ(read(target() / "libraryManifest.plist"), TestHome::xmlStringArray({"kept"}));
  EXPECT_EQ(log.lines(), std::vector<std::string>{copyingLine("Report.pdf")});
}

TEST_F(LibraryItemsTest, ICloudSourceGoesToTheLocalTarget) {
  home.setICloudSignedIn(true);
  const fs::path iCloudSource = home.iCloudLibrary(sourceICloudContainer);
  write(iCloudSource / "Cloud.pdf", "cloud");
  write(source() / "Local.pdf", "local");

  EXPECT_EQ(copyLibraryItems(platform(), sourceID, targetID), std::nullopt);
  EXPECT_EQ(read(target() / "Cloud.pdf"), "cloud");
  EXPECT_FALSE(fs::exists(target() / "Local.pdf"));
  EXPECT_FALSE(fs::exists(home.iCloudLibrary(targetICloudContainer)));
}

// The names in `folder`, sorted.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(LibraryItemsTest, AFailedCopyStopsTheStepBeforeTheManifest) {
  for (const char* name : {"A.pdf", "B.pdf", "C.pdf"}) write(source() / name, name);
  write(source() / "libraryManifest.plist", TestHome::xmlStringArray({"A.pdf"}));
  const std::string targetManifest = TestHome::xmlStringArray({"kept"});
  write(target() / "libraryManifest.plist", targetManifest);
  Result<std::vector<std::string>> listedNames = realFiles.directoryEntries(source());
  ASSERT_TRUE(listedNames.ok());
  std::vector<std::string> order;
  for (const std::string& name : *listedNames) {
    if (isLibraryPDFName(name)) order.push_back(name);
  }
  ASSERT_EQ(order.size(), 3u);

  FaultFileSystem files(realFiles);
  files.failCall(FileOperation::copyItem, 2, ENOSPC);
  EXPECT_EQ(copyLibraryItems(platformWith(files), sourceID, targetID),
            "Can't copy Library item from " + (source() / order[1]).native() + " to " +
                (target() / order[1]).native());
  EXPECT_EQ(files.callCount(FileOperation::copyItem), 2);
  EXPECT_EQ(read(target() / order[0]), order[0]);
  EXPECT_EQ(namesIn(target()), (std::vector<std::string>{order[0], "libraryManifest.plist"}));
  EXPECT_EQ(read(target() / "libraryManifest.plist"), targetManifest);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{copyingLine(order[0]), copyingLine(order[1])}));
}

// A source that another program writes to while it is copied: here it grows
// or shrinks once its copy is made, before the copy is named.
class ChangingSource : public ForwardingFileSystem {
 public:
  ChangingSource(FileSystem& real, std::function<void(const fs::path&)> change)
      : ForwardingFileSystem(real), change_(std::move(change)) {}
  Status copy(const fs::path& from, const fs::path& to, CopyForm form, CopyProgress* progress,
              CopyReport& report) override {
    Status copied = target().copy(from, to, form, progress, report);
    if (form != CopyForm::anyItem) return copied;
    if (copied && !changed_) {
      changed_ = true;
      change_(from);
    }
    return copied;
  }

 private:
  std::function<void(const fs::path&)> change_;
  bool changed_ = false;
};

TEST_F(LibraryItemsTest, ACopyWhoseSourceChangedMeanwhileIsNeverNamed) {
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> changes{
      {"grew", [](const fs::path& p) { TestHome::writeFile(p, TestHome::readFile(p) + "more"); }},
      {"shrank", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); }},
  };
  for (const auto& [how, change] : changes) {
    SCOPED_TRACE(how);
    fs::remove_all(target());
    write(source() / "Report.pdf", std::string(100000, 'r'));
    fs::create_directories(target());
    ChangingSource changing(realFiles, change);
    const StepResult result = copyLibraryItems(platformWith(changing), sourceID, targetID);
    ASSERT_TRUE(result.has_value());
    const fs::path original = source() / "Report.pdf";
    const fs::path copy = target() / "Report.pdf";
    EXPECT_EQ(result->message,
              formatted(verifyCopyDiffersText, copy, original, verifySourceChangedText));
    EXPECT_FALSE(fs::exists(fs::symlink_status(copy))) << "named although it is not its source";
    for (const std::string& name : namesIn(target())) EXPECT_FALSE(isTemporaryName(name)) << name;

    // Once the source has settled, a rerun copies it whole.
    EXPECT_EQ(copyLibraryItems(platformWith(realFiles), sourceID, targetID), std::nullopt);
    EXPECT_EQ(read(copy), read(original));
  }
}

// Notes, at each copy and at each name given, which log lines were written
// by then.
class LogWatchingFileSystem : public ForwardingFileSystem {
 public:
  LogWatchingFileSystem(FileSystem& real, const MemoryLog& log)
      : ForwardingFileSystem(real), log_(log) {}
  Status copy(const fs::path& from, const fs::path& to, CopyForm form, CopyProgress* progress,
              CopyReport& report) override {
    linesAtCopy[from.filename()] = log_.lines().size();
    return target().copy(from, to, form, progress, report);
  }
  Status moveItem(const fs::path& from, const fs::path& to, Replace replace,
                  const ItemInfo* expected) override {
    linesAtName[to.filename()] = log_.lines().size();
    return target().moveItem(from, to, replace, expected);
  }
  std::map<std::string, std::size_t> linesAtCopy, linesAtName;

 private:
  const MemoryLog& log_;
};

// The lines of a batch's copies go out together, but each before its copy
// has a name, in order; a large copy's before the copy starts.
TEST_F(LibraryItemsTest, EachCopyIsLoggedBeforeItIsNamedAndALargeOneBeforeItStarts) {
  write(source() / "Large.pdf", std::string(std::size_t{1} << 20, 'l'));
  for (const char* name : {"A.pdf", "B.pdf"}) write(source() / name, name);
  fs::create_directories(target());
  LogWatchingFileSystem watching(realFiles, log);
  EXPECT_EQ(copyLibraryItems(platformWith(watching), sourceID, targetID), std::nullopt);

  std::vector<std::string> order;
  for (const std::string& line : log.lines()) {
    for (const char* name : {"A.pdf", "B.pdf", "Large.pdf"}) {
      if (line == copyingLine(name)) order.push_back(name);
    }
  }
  ASSERT_EQ(order.size(), 3u) << log.text();
  for (std::size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(order[i]);
    ASSERT_TRUE(watching.linesAtName.contains(order[i]));
    EXPECT_GT(watching.linesAtName[order[i]], i) << "logged before it is named";
  }
  EXPECT_EQ(log.lines()[watching.linesAtCopy["Large.pdf"] - 1], copyingLine("Large.pdf"))
      << "announced before it starts";
}

TEST_F(LibraryItemsTest, CopyInterruptedBeforeItsLinkLeavesNoFileUnderTheFinalName) {
  write(source() / "Report.pdf", "report");
  fs::create_directories(target());
  FaultFileSystem files(realFiles);
  files.withoutUnnamedFiles();  // the file goes to a temporary name first
  files.failCall(FileOperation::linkNoReplace, 1, EIO);

  EXPECT_EQ(copyLibraryItems(platformWith(files), sourceID, targetID),
            "Can't copy Library item from " + (source() / "Report.pdf").native() + " to " +
                (target() / "Report.pdf").native());
  EXPECT_TRUE(namesIn(target()).empty());

  // The next run copies the item, as an uninterrupted run would have. An
  // item that only bears a temporary name is nobody's leftover as far as the
  // step can tell (the run lock's notes decide, migration/run_lock.h): the
  // user's own folder of that name stays, with what is in it.
  write(target() / ".migrating-0123456789abcdef.partial" / "mine", "the user's");
  ASSERT_TRUE(isTemporaryName(".migrating-0123456789abcdef.partial"));
  EXPECT_EQ(copyLibraryItems(platform(), sourceID, targetID), std::nullopt);
  EXPECT_EQ(namesIn(target()),
            (std::vector<std::string>{".migrating-0123456789abcdef.partial", "Report.pdf"}));
  EXPECT_EQ(read(target() / "Report.pdf"), "report");
  EXPECT_EQ(read(target() / ".migrating-0123456789abcdef.partial" / "mine"), "the user's");
}

}  // namespace
}  // namespace tarvo::testing
