// The file services of a plan: every change is checked as the real file
// system checks it and then only remembered; the disk never changes, and
// later questions see the remembered state.
#include "platform/planning.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/posix_file_system.h"
#include "platform/safe_files.h"
#include "tests/support/test_home.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using testing::TestHome;

// Asks a PlanningFileSystem laid over the real one for folders, copies, replacements and removals,
// then compares two views: what the plan answers and what stands on the disk. copyStatus reduces a
// copy to its error, so that copies fit the same table as the other calls. The refusal test makes
// each call on the plan and then on the real file system, and expects the same error from both.
// The private temporary folder is the exception, where changes made through the plan do reach the
// disk.
Status copyStatus(FileSystem& files, const fs::path& from, const fs::path& to) {
  Result<CopyOutcome> copied = copyItemSafely(files, from, to);
  if (!copied) return copied.error();
  return {};
}

class PlanningFileSystemTest : public ::testing::Test {
 protected:
  fs::path at(const std::string& name) const { return home.home() / name; }

  TestHome home;
  PosixFileSystem real;
  // Built from real, which therefore has to be declared first. Each test gets a new fixture, so no
  // plan remembers the changes of another test.
  PlanningFileSystem plan{real};
};

TEST_F(PlanningFileSystemTest, RemembersFoldersAndCopiesWithoutMakingThem) {
  TestHome::writeFile(at("source.pdf"), "%PDF source");
  ASSERT_TRUE(plan.createDirectories(at("new/deeper")));
  EXPECT_FALSE(fs::exists(at("new"))) << "nothing is made on the disk";
  // Compared with an optional holding true, because an optional that holds false would also pass
  // as true in a plain condition.
  EXPECT_EQ(plan.isDirectory(at("new/deeper")), std::optional<bool>(true));

  Result<CopyOutcome> copied = copyItemSafely(plan, at("source.pdf"), at("new/deeper/copy.pdf"));
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, CopyOutcome::copied);
  EXPECT_FALSE(fs::exists(at("new/deeper/copy.pdf")));
  EXPECT_TRUE(plan.itemExists(at("new/deeper/copy.pdf")));
  // "%PDF source" is 4 + 1 + 6 = 11 bytes. There is no such file on the disk, so the size and the
  // content below have to come through the plan.
  EXPECT_EQ(plan.fileSize(at("new/deeper/copy.pdf")), std::optional<std::uintmax_t>(11));
  EXPECT_EQ(plan.readFile(at("new/deeper/copy.pdf"), 1 << 20).value(), "%PDF source");
  const auto names = plan.directoryEntries(at("new/deeper"));
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, std::vector<std::string>{"copy.pdf"});

  // A second copy to the same name meets it, as in a run.
  Result<CopyOutcome> again = copyItemSafely(plan, at("source.pdf"), at("new/deeper/copy.pdf"));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, CopyOutcome::destinationExists);
}

TEST_F(PlanningFileSystemTest, RefusesWhatTheRealFileSystemRefuses) {
  TestHome::writeFile(at("file"), "not a folder");
  ASSERT_EQ(::mkfifo(at("pipe.pdf").c_str(), 0644), 0);
  fs::create_directories(at("folder.pdf"));
  // The folder by itself could be copied; only the pipe inside it is in the way. The plan has to
  // look into a folder before it accepts the copy.
  ASSERT_EQ(::mkfifo(at("folder.pdf/inner").c_str(), 0644), 0);
  fs::create_directories(at("target"));

  struct Case {
    std::string what;
    Status planned, ran;
  };
  // A braced list is evaluated from left to right, so in each row the plan answers before the real
  // file system is asked. All the calls are over before the loop starts, which only compares their
  // results.
  const Case cases[] = {
      {"a folder under a file", plan.createDirectories(at("file/below")),
       real.createDirectories(at("file/below"))},
      {"a folder where a file stands", plan.createDirectories(at("file")),
       real.createDirectories(at("file"))},
      {"a pipe", copyStatus(plan, at("pipe.pdf"), at("target/pipe.pdf")),
       copyStatus(real, at("pipe.pdf"), at("target/pipe.pdf"))},
      {"a folder holding a pipe", copyStatus(plan, at("folder.pdf"), at("target/folder.pdf")),
       copyStatus(real, at("folder.pdf"), at("target/folder.pdf"))},
      {"a copy into a missing folder", plan.copyItem(at("file"), at("missing/file")),
       real.copyItem(at("file"), at("missing/file"))},
  };
  for (const Case& c : cases) {
    // Checks the case itself: if the real call succeeded, there would be no error to compare the
    // plan's with.
    ASSERT_FALSE(c.ran) << c.what << ": the real file system must refuse it";
    ASSERT_FALSE(c.planned) << c.what;
    EXPECT_EQ(c.planned.error().code, c.ran.error().code)
        << c.what << ": " << c.planned.error().description << " / " << c.ran.error().description;
    // The same call is said to have failed, on the same item.
    EXPECT_EQ(c.planned.error().operation, c.ran.error().operation) << c.what;
    EXPECT_EQ(c.planned.error().path, c.ran.error().path) << c.what;
  }
  // The real copies ran as well, so this also shows that a refused copy leaves nothing under its
  // final name.
  EXPECT_FALSE(fs::exists(at("target/pipe.pdf")));
  EXPECT_FALSE(fs::exists(at("target/folder.pdf")));
}

TEST_F(PlanningFileSystemTest, RemovalsAndReplacementsStayInThePlan) {
  TestHome::writeFile(at("kept"), "on the disk");
  TestHome::writeFile(at("index"), "old");
  ASSERT_TRUE(plan.removeItem(at("kept")));
  EXPECT_FALSE(plan.itemExists(at("kept")));
  EXPECT_TRUE(fs::exists(at("kept")));

  ASSERT_TRUE(replaceFileAtomically(plan, at("index"), "new"));
  EXPECT_EQ(TestHome::readFile(at("index")), "old");
  EXPECT_TRUE(plan.itemExists(at("index")));
  // The listing has to join the disk with the plan: "kept" is still on the disk but removed in the
  // plan, and "index" is on the disk and replaced in the plan, so it must appear once and not
  // twice.
  const auto names = plan.directoryEntries(home.home());
  ASSERT_TRUE(names);
  EXPECT_EQ(std::count(names->begin(), names->end(), "kept"), 0);
  EXPECT_EQ(std::count(names->begin(), names->end(), "index"), 1);
}

TEST_F(PlanningFileSystemTest, TheAssistantsOwnTemporaryFolderIsUsedForReal) {
  const fs::path scratch = at("tmp");
  // Made directly on the disk, since TMPDIR has to name a folder that is really there. The
  // variable is set only around the one call that needs it.
  fs::create_directories(scratch);
  ::setenv("TMPDIR", scratch.c_str(), 1);
  Result<std::unique_ptr<PrivateFolder>> made = plan.makePrivateFolder();
  ::unsetenv("TMPDIR");
  ASSERT_TRUE(made) << made.error().description;
  const fs::path folder = (*made)->path();
  EXPECT_EQ(folder.parent_path(), scratch);
  ASSERT_TRUE(plan.writeNewFile(folder / "export.plist", "bytes", 0600));
  EXPECT_EQ(TestHome::readFile(folder / "export.plist"), "bytes");
  ASSERT_TRUE(plan.removeItem(folder / "export.plist"));
  EXPECT_FALSE(fs::exists(folder / "export.plist"));
  // Destroys the PrivateFolder held in the Result, and its folder goes from the disk with it. The
  // path was copied into folder beforehand, so it can still be used for the check.
  made->reset();
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace tarvo
