// Crash-safe copies and replacements, on real folders, with faults injected
// where the real system will not fail on its own.
#include "platform/safe_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "platform/posix_file_system.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/test_home.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using testing::FaultFileSystem;
using testing::FileOperation;
using testing::RecordedCall;
using testing::TestHome;

// Hidden names are listed too, so a temporary file left behind shows up in every comparison made
// with this list. Sorting makes the result independent of the order in the folder.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().native());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// lstat looks at the item itself, not at what a link leads to. The file type is masked off, so
// results compare directly with values such as 0640.
mode_t modeOf(const fs::path& path) {
  struct stat info;
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

time_t mtimeOf(const fs::path& path) {
  struct stat info;
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mtim.tv_sec;
}

const char* wayName(bool unnamedFiles) { return unnamedFiles ? "unnamed file" : "temporary name"; }

// Gives every test a source file and an empty target folder in a home of its own. Most tests go
// through a FaultFileSystem, which passes calls on to the real one, counts them and fails those it
// is told to fail.
class SafeFilesTest : public ::testing::Test {
 protected:
  SafeFilesTest() {
    TestHome::writeFile(source(), "source bytes");
    fs::create_directories(target());
  }
  fs::path source() const { return home.home() / "source" / "Report.pdf"; }
  fs::path target() const { return home.home() / "target"; }
  fs::path destination() const { return target() / "Report.pdf"; }

  TestHome home;
  PosixFileSystem real;
  // It wraps `real`, so it has to be declared after it: members are built in this order and
  // destroyed in reverse.
  FaultFileSystem files{real};
};

// Files are copied in one of two ways: as an unnamed file that receives its final name when
// complete, or under a temporary name that is then linked to the final one. Both rounds check the
// same result, and the recorded calls prove which way was taken.
TEST_F(SafeFilesTest, CopiesAFileUnnamedOrThroughAHiddenTemporaryToTheSameEnd) {
  ASSERT_EQ(::chmod(source().c_str(), 0640), 0);
  const struct timespec times[2] = {{1234567890, 0}, {1234567890, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, source().c_str(), times, 0), 0);
  for (bool unnamedFiles : {true, false}) {
    SCOPED_TRACE(wayName(unnamedFiles));
    // The copy of the first round would otherwise take the name, and the second round would end
    // with destinationExists.
    fs::remove_all(target());
    fs::create_directories(target());
    FaultFileSystem faulty(real);
    // Without unnamed files, copyItemSafely has to fall back on the temporary name. This makes the
    // second way testable on a file system that supports the first.
    if (!unnamedFiles) faulty.withoutUnnamedFiles();

    Result<CopyOutcome> copied = copyItemSafely(faulty, source(), destination());
    ASSERT_TRUE(copied) << copied.error().description;
    EXPECT_EQ(*copied, CopyOutcome::copied);
    EXPECT_EQ(TestHome::readFile(destination()), "source bytes");
    EXPECT_EQ(modeOf(destination()), 0640u);
    EXPECT_EQ(mtimeOf(destination()), 1234567890);
    EXPECT_EQ(namesIn(target()), std::vector<std::string>{"Report.pdf"});
    // Success needs no cleaning up: the listing shows that the temporary name is gone although
    // removeItem was never called.
    EXPECT_EQ(faulty.callCount(FileOperation::removeItem), 0);

    ASSERT_EQ(faulty.copies().size(), 1u);
    const RecordedCall& copy = faulty.copies().front();
    if (unnamedFiles) {
      EXPECT_EQ(copy.operation, FileOperation::copyFileNoReplace);
      EXPECT_EQ(copy.to, destination());
      EXPECT_EQ(faulty.callCount(FileOperation::linkNoReplace), 0);
    } else {
      EXPECT_EQ(copy.operation, FileOperation::copyItem);
      // The temporary stands in the target folder itself, because a hard link or a rename cannot
      // cross from one file system to another.
      EXPECT_EQ(copy.to.parent_path(), target());
      EXPECT_TRUE(isTemporaryName(copy.to.filename().native())) << copy.to;
      EXPECT_EQ(faulty.callCount(FileOperation::linkNoReplace), 1);
    }
  }
}

TEST_F(SafeFilesTest, CopiesFoldersAndLinks) {
  TestHome::writeFile(home.home() / "source" / "Bundle.pdf" / "inner", "inner");
  // The link is relative, and nothing named "Report.pdf" stands in the target folder. Its copy
  // dangles there, which must not make the copy fail.
  fs::create_symlink("Report.pdf", home.home() / "source" / "Alias.pdf");

  ASSERT_TRUE(
      copyItemSafely(files, home.home() / "source" / "Bundle.pdf", target() / "Bundle.pdf"));
  ASSERT_TRUE(copyItemSafely(files, home.home() / "source" / "Alias.pdf", target() / "Alias.pdf"));
  EXPECT_EQ(TestHome::readFile(target() / "Bundle.pdf" / "inner"), "inner");
  EXPECT_EQ(fs::read_symlink(target() / "Alias.pdf"), fs::path("Report.pdf"));
  EXPECT_EQ(namesIn(target()), (std::vector<std::string>{"Alias.pdf", "Bundle.pdf"}));
}

TEST_F(SafeFilesTest, AnExistingDestinationIsKeptAndNothingIsCopied) {
  TestHome::writeFile(destination(), "the user's own");
  Result<CopyOutcome> copied = copyItemSafely(files, source(), destination());
  ASSERT_TRUE(copied);
  // A taken name is an outcome and not an error: the result holds a value, and the caller has to
  // look at which one.
  EXPECT_EQ(*copied, CopyOutcome::destinationExists);
  EXPECT_EQ(TestHome::readFile(destination()), "the user's own");
  // Neither kind of copy is even started, so an existing destination costs no time or space,
  // however large the source is.
  EXPECT_EQ(files.callCount(FileOperation::copyItem), 0);
  EXPECT_EQ(files.callCount(FileOperation::copyFileNoReplace), 0);
  EXPECT_EQ(namesIn(target()), std::vector<std::string>{"Report.pdf"});
}

// Another program puts a file under the final name while the copy runs:
// before an unnamed copy is named, or before a temporary is linked.
class RacingFileSystem : public ForwardingFileSystem {
 public:
  RacingFileSystem(FileSystem& target, fs::path racer)
      : ForwardingFileSystem(target), racer_(std::move(racer)) {}
  // The moment of the race depends on the form. fileIntoPlace copies and names within one call, so
  // the other file has to be there before it. anyItem fills a temporary, so the other file is
  // written after the copy and before the link that the caller makes next.
  Status copy(const fs::path& from, const fs::path& to, CopyForm form, CopyProgress* progress,
              CopyReport& report) override {
    if (form == CopyForm::fileIntoPlace) TestHome::writeFile(racer_, "written meanwhile");
    Status copied = target().copy(from, to, form, progress, report);
    if (form == CopyForm::anyItem) TestHome::writeFile(racer_, "written meanwhile");
    return copied;
  }

 private:
  fs::path racer_;
};

TEST_F(SafeFilesTest, ADestinationThatAppearsDuringTheCopyIsKept) {
  for (bool unnamedFiles : {true, false}) {
    SCOPED_TRACE(wayName(unnamedFiles));
    fs::remove(destination());
    FaultFileSystem underneath(real);
    if (!unnamedFiles) underneath.withoutUnnamedFiles();
    // The layers matter: the race is outermost and sees each copy first, the fault layer below it
    // counts the calls and may refuse unnamed files, and the real file system does the work.
    RacingFileSystem racing(underneath, destination());
    Result<CopyOutcome> copied = copyItemSafely(racing, source(), destination());
    ASSERT_TRUE(copied) << copied.error().description;
    EXPECT_EQ(*copied, CopyOutcome::destinationExists);
    EXPECT_EQ(TestHome::readFile(destination()), "written meanwhile");
    EXPECT_EQ(namesIn(target()), std::vector<std::string>{"Report.pdf"});
    // Only a lack of support for unnamed files leads to the temporary way. If EEXIST did so too,
    // the first round would count one copyItem.
    EXPECT_EQ(underneath.callCount(FileOperation::copyItem), unnamedFiles ? 0 : 1)
        << "a name taken is no reason to copy another way";
  }
}

TEST_F(SafeFilesTest, AFailedCopyLeavesNeitherTheFinalNameNorATemporary) {
  struct Case {
    const char* what;
    bool unnamedFiles;
    // A plain function pointer is enough, because the lambdas in the table capture nothing. It
    // gets the fresh FaultFileSystem of its own case, so faults do not carry over from one case to
    // the next.
    void (*inject)(FaultFileSystem&);
    int err;
  };
  const Case cases[] = {
      {"unnamed copy fails", true,
       [](FaultFileSystem& f) { f.failCall(FileOperation::copyFileNoReplace, 1, ENOSPC); }, ENOSPC},
      {"unnamed copy dies half-way", true,
       [](FaultFileSystem& f) { f.failCopyLeavingPartialFile(1, EIO); }, EIO},
      {"copy fails", false,
       [](FaultFileSystem& f) { f.failCall(FileOperation::copyItem, 1, ENOSPC); }, ENOSPC},
      {"copy dies half-way", false,
       [](FaultFileSystem& f) { f.failCopyLeavingPartialFile(1, EIO); }, EIO},
      {"link fails", false,
       [](FaultFileSystem& f) { f.failCall(FileOperation::linkNoReplace, 1, EIO); }, EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultFileSystem faulty(real);
    if (!c.unnamedFiles) faulty.withoutUnnamedFiles();
    // failCall(operation, 1, error) fails the first such call. "Half-way" differs in that part of
    // the file has already been written when the error comes, so there is something to take away.
    c.inject(faulty);
    Result<CopyOutcome> copied = copyItemSafely(faulty, source(), destination());
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().code, c.err);
    // The cause is readable for the user.
    EXPECT_NE(copied.error().description.find(std::strerror(c.err)), std::string::npos)
        << copied.error().description;
    // For the temporary way this includes the hidden name: after a failed link the complete copy
    // is removed as well, not just the unfinished ones.
    EXPECT_TRUE(namesIn(target()).empty());
  }
}

TEST_F(SafeFilesTest, AFailedRealCopyOfAFolderLeavesNothing) {
  TestHome::writeFile(home.home() / "source" / "Bundle.pdf" / "a", "a");
  // The real system refuses the pipe on its own, so no fault is needed and `real` is used
  // directly. The file "a" beside it may already have been copied by then.
  ASSERT_EQ(::mkfifo((home.home() / "source" / "Bundle.pdf" / "pipe").c_str(), 0600), 0);
  Result<CopyOutcome> copied =
      copyItemSafely(real, home.home() / "source" / "Bundle.pdf", target() / "Bundle.pdf");
  ASSERT_FALSE(copied);
  EXPECT_TRUE(namesIn(target()).empty());
}

TEST_F(SafeFilesTest, ACorruptingCopyIsReportedAsCopiedWithChangedBytes) {
  // The fault tool's own promise, which verification tests build on.
  for (bool unnamedFiles : {true, false}) {
    SCOPED_TRACE(wayName(unnamedFiles));
    fs::remove(destination());
    FaultFileSystem faulty(real);
    if (!unnamedFiles) faulty.withoutUnnamedFiles();
    // The copy reports success and keeps its length, so neither the result nor a look at the size
    // gives the damage away. Comparing the bytes does.
    faulty.corruptCopy(1);
    ASSERT_TRUE(copyItemSafely(faulty, source(), destination()));
    const std::string copied = TestHome::readFile(destination());
    EXPECT_EQ(copied.size(), std::string("source bytes").size());
    EXPECT_NE(copied, "source bytes");
  }
}

// Runs five copies with faults set for the second call and for all calls from the fourth on. The
// answers must be success, ENOSPC, success, EIO, EIO, in both ways of copying.
TEST_F(SafeFilesTest, FaultsHitExactlyTheCallsChosen) {
  struct Case {
    bool unnamedFiles;
    FileOperation copy;  // the copy that files go through, which fails
    FileOperation next;  // what follows a copy that worked, never a failed one
    // The temporary way links twice, for copies 1 and 3, which worked. The unnamed way never calls
    // copyItem, because an injected error is passed on to the caller.
    int nextCalls;
  };
  // An injected failure of an unnamed copy is no reason to copy another way.
  const Case cases[] = {
      {true, FileOperation::copyFileNoReplace, FileOperation::copyItem, 0},
      {false, FileOperation::copyItem, FileOperation::linkNoReplace, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(wayName(c.unnamedFiles));
    fs::remove_all(target());
    fs::create_directories(target());
    FaultFileSystem faulty(real);
    if (!c.unnamedFiles) faulty.withoutUnnamedFiles();
    faulty.failCall(c.copy, 2, ENOSPC);
    faulty.failCallsFrom(c.copy, 4, EIO);
    std::vector<int> answers;
    for (int i = 1; i <= 5; ++i) {
      Result<CopyOutcome> copied =
          copyItemSafely(faulty, source(), target() / ("copy" + std::to_string(i)));
      // 0 stands for a copy that worked, so the whole run can be compared as one list.
      answers.push_back(copied ? 0 : copied.error().code);
    }
    EXPECT_EQ(answers, (std::vector<int>{0, ENOSPC, 0, EIO, EIO}));
    // Five copies make five calls: a failed one is not tried again behind the caller's back. A
    // retry would also shift the count that the faults go by.
    EXPECT_EQ(faulty.callCount(c.copy), 5);
    EXPECT_EQ(faulty.callCount(c.next), c.nextCalls);
    EXPECT_EQ(namesIn(target()), (std::vector<std::string>{"copy1", "copy3"}));
    for (const fs::path& from : faulty.pathsPassedTo(c.copy)) EXPECT_EQ(from, source());
  }
}

TEST_F(SafeFilesTest, ReplacementKeepsTheOldModeAndGivesANewFileTheDefault) {
  const fs::path index = target() / "userDefinedStamps.plist";
  TestHome::writeFile(index, "old index");
  ASSERT_EQ(::chmod(index.c_str(), 0600), 0);
  // No mode is given here, and the new file still ends with the 0600 of the old one. A replacement
  // made with a default mode could open a private file to others.
  Status replaced = replaceFileAtomically(files, index, "new index");
  ASSERT_TRUE(replaced) << replaced.error().description;
  EXPECT_EQ(TestHome::readFile(index), "new index");
  EXPECT_EQ(modeOf(index), 0600u);

  const fs::path fresh = target() / "libraryManifest.plist";
  // Nothing stands under this name yet, so the mode passed in is the one that counts.
  ASSERT_TRUE(replaceFileAtomically(files, fresh, "fresh", 0640));
  EXPECT_EQ(TestHome::readFile(fresh), "fresh");
  EXPECT_EQ(modeOf(fresh), 0640u);
  EXPECT_EQ(namesIn(target()),
            (std::vector<std::string>{"libraryManifest.plist", "userDefinedStamps.plist"}));
  // The new contents are never written under the final name, so a reader of it finds either the
  // old file or the whole new one.
  for (const fs::path& written : files.pathsPassedTo(FileOperation::writeNewFile)) {
    EXPECT_TRUE(isTemporaryName(written.filename().native())) << written;
  }
}

TEST_F(SafeFilesTest, AFailedReplacementLeavesTheOldFileAndNoTemporary) {
  const fs::path index = target() / "libraryManifest.plist";
  TestHome::writeFile(index, "old index");
  // The two steps that can fail are writing the temporary and putting it in place of the old file.
  // After the second failure a complete temporary exists and has to be removed.
  for (FileOperation failing : {FileOperation::writeNewFile, FileOperation::replaceItem}) {
    SCOPED_TRACE(testing::operationName(failing));
    FaultFileSystem faulty(real);
    faulty.failCall(failing, 1, ENOSPC);
    Status replaced = replaceFileAtomically(faulty, index, "new index");
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().code, ENOSPC);
    EXPECT_EQ(TestHome::readFile(index), "old index");
    EXPECT_EQ(namesIn(target()), std::vector<std::string>{"libraryManifest.plist"});
  }
}

// The pattern is ".migrating-", exactly 16 lower-case hexadecimal digits and ".partial", with
// nothing before or after. The rejected names each miss it in a small way, such as 15 or 17
// digits, capitals or the letter g. The match must be strict, since a user's own file must not be
// taken for a temporary.
TEST(TemporaryNames, MatchOnlyTheirOwnPattern) {
  struct Case {
    const char* name;
    bool temporary;
  };
  const Case cases[] = {
      {".migrating-0123456789abcdef.partial", true},
      {".migrating-ffffffffffffffff.partial", true},
      {".migrating-0123456789ABCDEF.partial", false},
      {".migrating-0123456789abcde.partial", false},
      {".migrating-0123456789abcdef0.partial", false},
      {".migrating-0123456789abcdeg.partial", false},
      {".migrating-0123456789abcdef.partial.pdf", false},
      {"migrating-0123456789abcdef.partial", false},
      {".migrating-0123456789abcdef", false},
      {"x.partial", false},
      {".hidden", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isTemporaryName(c.name), c.temporary) << c.name;
}

// Writes down what it is told, and checks that nothing stands under a name
// yet when it is told of it.
class RecordingNotes : public TemporaryNotes {
 public:
  using TemporaryNotes::noteMaking;
  Status noteMaking(std::span<const fs::path> temporaries) override {
    for (const fs::path& temporary : temporaries) {
      // symlink_status does not follow links, so even a dangling link under the name counts as
      // something standing there.
      EXPECT_FALSE(fs::exists(fs::symlink_status(temporary))) << "made before it was noted";
      made.push_back(temporary);
    }
    // The names are already recorded when this fails, so `made` also holds those whose note was
    // refused. The failure repeats on every call until failNext is set back to false.
    return failNext ? Status(Error{"no room for the note", ENOSPC}) : Status();
  }
  void noteNotOurs(const fs::path& temporary) override { notOurs.push_back(temporary); }
  std::vector<fs::path> made, notOurs;
  bool failNext = false;
};

// A note written first means that a crash at any moment leaves no temporary that is unknown. The
// checks that nothing exists yet sit in RecordingNotes, and this test compares the noted names
// with those really used.
TEST_F(SafeFilesTest, EveryTemporaryIsNotedBeforeItIsMade) {
  fs::create_directories(target());
  FaultFileSystem faulty(real);
  faulty.withoutUnnamedFiles();
  RecordingNotes notes;
  ASSERT_TRUE(copyItemSafely(faulty, source(), destination(), &notes));
  ASSERT_TRUE(replaceFileAtomically(faulty, target() / "index", "index", 0644, &notes));
  ASSERT_EQ(notes.made.size(), 2u);
  // The names must be the same ones, not just equal in number: a note of another name would be of
  // no use in finding the file again.
  EXPECT_EQ(notes.made[0], faulty.copies().front().to);
  EXPECT_EQ(notes.made[1], faulty.pathsPassedTo(FileOperation::writeNewFile).front());
  for (const fs::path& made : notes.made) EXPECT_TRUE(isTemporaryName(made.filename().native()));

  // A note that cannot be written: nothing is made.
  notes.failNext = true;
  const Status refused = replaceFileAtomically(faulty, target() / "index", "other", 0644, &notes);
  ASSERT_FALSE(refused);
  EXPECT_EQ(TestHome::readFile(target() / "index"), "index");
  // The count is still 1 from the first replacement, so the refused note stopped the second one
  // before any write.
  EXPECT_EQ(faulty.callCount(FileOperation::writeNewFile), 1);

  // A name found taken is told as not ours.
  notes.failNext = false;
  // The refused replacement never reached writeNewFile, so the next call is the second one. EEXIST
  // there means that another file already has the noted name.
  faulty.failCall(FileOperation::writeNewFile, 2, EEXIST);
  EXPECT_FALSE(replaceFileAtomically(faulty, target() / "index", "other", 0644, &notes));
  ASSERT_EQ(notes.notOurs.size(), 1u);
  // The note was made before the name turned out to be taken. It has to be withdrawn, or a later
  // cleanup that goes by the notes could delete a file that belongs to someone else.
  EXPECT_EQ(notes.notOurs.front(), notes.made.back());
}

// The descriptors this process holds open.
std::size_t openDescriptors() {
  std::size_t open = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++open;
  return open;
}

class CopyBatchTest : public SafeFilesTest {
 protected:
  // `count` files "DocN.pdf" in the source folder; their paths.
  std::vector<fs::path> givePDFs(int count) {
    std::vector<fs::path> made;
    for (int i = 0; i < count; ++i) {
      // The number goes into the name and the contents, so the files can be told apart by either:
      // the first is "Doc0.pdf" with "%PDF 0".
      made.push_back(home.home() / "source" / ("Doc" + std::to_string(i) + ".pdf"));
      TestHome::writeFile(made.back(), "%PDF " + std::to_string(i));
    }
    return made;
  }
  RecordingNotes notes;
};

// Files wait for their commit as unnamed files: nothing of them stands in
// the folder, and no name is noted for them. A folder gets a temporary
// name, noted first. The commit names them all.
TEST_F(CopyBatchTest, FilesWaitUnnamedAndOnlyOtherItemsGetTemporaryNames) {
  TestHome::writeFile(home.home() / "source" / "Bundle.pdf" / "inner", "inner");
  CopyBatch batch(files, target(), &notes);
  // The folder's temporary name is noted here already, before anything is added. add() then uses
  // that name, as the comparison with notes.made.front() shows.
  ASSERT_TRUE(batch.reserve(2, 1));
  ASSERT_EQ(notes.made.size(), 1u) << "only the folder needs a name";

  Result<fs::path> file = batch.add(source(), "Report.pdf", ItemKind::file);
  ASSERT_TRUE(file) << file.error().description;
  // An empty path is not a failure: it says that the copy has no name yet and can be reached only
  // through the batch.
  EXPECT_TRUE(file->empty()) << *file;
  Result<fs::path> folder =
      batch.add(home.home() / "source" / "Bundle.pdf", "Bundle.pdf", ItemKind::folder);
  ASSERT_TRUE(folder) << folder.error().description;
  EXPECT_EQ(*folder, notes.made.front());
  EXPECT_EQ(namesIn(target()), std::vector<std::string>{folder->filename().native()});

  const CopyBatch::Committed committed = batch.commit();
  EXPECT_FALSE(committed.failure);
  // The states stand in the order in which the items were added, so a caller can match them with
  // its own list by index.
  EXPECT_EQ(committed.states,
            (std::vector<CopyBatch::State>{CopyBatch::State::named, CopyBatch::State::named}));
  EXPECT_EQ(namesIn(target()), (std::vector<std::string>{"Bundle.pdf", "Report.pdf"}));
  EXPECT_EQ(TestHome::readFile(destination()), "source bytes");
  EXPECT_EQ(TestHome::readFile(target() / "Bundle.pdf" / "inner"), "inner");
  // One unnamed copy and one naming belong to the file; the folder appears in neither count.
  EXPECT_EQ(files.callCount(FileOperation::copyUnnamed), 1);
  EXPECT_EQ(files.callCount(FileOperation::nameUnnamed), 1);
  EXPECT_EQ(notes.made.size(), 1u);
}

// A name taken by another program before the commit keeps what stands
// there; a batch given up, or a copy discarded, leaves nothing at all, and
// lets go of every descriptor it held.
TEST_F(CopyBatchTest, ATakenNameIsKeptAndWhatIsNeverNamedLeavesNothing) {
  const std::vector<fs::path> sources = givePDFs(3);
  // Measured before the batch exists, so that the last check shows whether the batch gave back all
  // it took.
  const std::size_t openBefore = openDescriptors();
  {
    CopyBatch batch(files, target(), &notes);
    for (const fs::path& from : sources) {
      ASSERT_TRUE(batch.add(from, from.filename().native(), ItemKind::file));
    }
    EXPECT_EQ(openDescriptors(), openBefore + 3) << "each copy is held open";
    // This drops the copy of Doc2.pdf. Of the three added, two remain, which is why the commit
    // gives two states.
    batch.discardLast();
    // The name is taken after the copy was added and before the commit. A check made in add()
    // could not have seen it, so the naming itself has to refuse.
    TestHome::writeFile(target() / "Doc1.pdf", "the user's own");
    const CopyBatch::Committed committed = batch.commit();
    // A taken name shows in the state of that item and is no failure of the batch: Doc0.pdf is
    // still named.
    EXPECT_FALSE(committed.failure);
    EXPECT_EQ(committed.states, (std::vector<CopyBatch::State>{
                                    CopyBatch::State::named, CopyBatch::State::destinationExists}));
    EXPECT_EQ(namesIn(target()), (std::vector<std::string>{"Doc0.pdf", "Doc1.pdf"}));
    EXPECT_EQ(TestHome::readFile(target() / "Doc1.pdf"), "the user's own");

    // The batch can be used again after a commit. This copy is never committed, and with the end
    // of the block it must vanish together with its descriptor.
    ASSERT_TRUE(batch.add(sources[2], "Doc2.pdf", ItemKind::file));
  }  // given up without a commit
  EXPECT_EQ(namesIn(target()), (std::vector<std::string>{"Doc0.pdf", "Doc1.pdf"}));
  EXPECT_EQ(openDescriptors(), openBefore);
  EXPECT_TRUE(notes.made.empty());
}

// Run in a child whose limit of open files is low: a batch holds as many
// unnamed copies as the limit leaves room for, and gives the rest
// temporary names, noted at once.
void copyBeyondTheDescriptorLimit(const fs::path& target, const std::vector<fs::path>& sources) {
  const struct rlimit low = {300, 300};  // room for (300 - 256) / 2 = 22 unnamed copies a batch
  // The hard limit is lowered as well, and an ordinary process cannot raise it again, so this must
  // not run in the test process itself. The exit codes tell the steps apart: 2 for the limit, 3
  // for reserve, 4 for add, 1 for a wrong result and 0 for success.
  if (::setrlimit(RLIMIT_NOFILE, &low) != 0) std::_Exit(2);
  PosixFileSystem real;
  FaultFileSystem files(real);
  RecordingNotes notes;
  CopyBatch batch(files, target, &notes);
  // All 40 items are files, yet room is left for 22 of them to be unnamed. The check at the end
  // expects 18 noted names, one for each of the others.
  if (!batch.reserve(sources.size(), sources.size())) std::_Exit(3);
  for (const fs::path& from : sources) {
    if (!batch.add(from, from.filename().native(), ItemKind::file)) std::_Exit(4);
  }
  const CopyBatch::Committed committed = batch.commit();
  // The caller sees no difference between the two kinds: every item must end as named, whichever
  // way it waited for the commit.
  const bool allNamed =
      !committed.failure && committed.states.size() == sources.size() &&
      std::all_of(committed.states.begin(), committed.states.end(),
                  [](CopyBatch::State s) { return s == CopyBatch::State::named; });
  // The numbers go to stderr, which the death test captures and prints if the exit code is wrong.
  std::fprintf(stderr, "unnamed %d, named %d, noted %zu, in the folder %zu\n",
               files.callCount(FileOperation::copyUnnamed),
               files.callCount(FileOperation::copyItem), notes.made.size(), namesIn(target).size());
  // 22 unnamed and 18 temporary copies make up the 40 files, and the folder holds 40 names at the
  // end, so no temporary name is left beside a final one.
  const bool asExpected = files.callCount(FileOperation::copyUnnamed) == 22 &&
                          files.callCount(FileOperation::copyItem) == 18 &&
                          notes.made.size() == 18 && namesIn(target).size() == sources.size();
  // _Exit ends the child at once, without destructors or exit handlers, so the child does not
  // remove the temporary home that the parent still uses.
  std::_Exit(allNamed && asExpected ? 0 : 1);
}

TEST_F(CopyBatchTest, CopiesBeyondTheRoomForDescriptorsGetTemporaryNames) {
  // 40 is well above the 22 that fit, so the batch has to change over to temporary names part of
  // the way through.
  const std::vector<fs::path> sources = givePDFs(40);
  // In the "fast" style the child goes on from this point with the files already made. The other
  // style would run the test again from its start in a new process.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(copyBeyondTheDescriptorLimit(target(), sources), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarvo
