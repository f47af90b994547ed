// One run at a time into a home, and what a run may remove: the run lock
// (migration/run_lock.h) on its own. The sequence's use of it is tested in
// tests/flow/migration_sequence_test.cpp.
#include "migration/run_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "tests/migration/migration_fixture.h"
#include "tests/support/dead_run.h"
#include "tests/support/fault_file_system.h"

namespace tarvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Uses lstat, so a symbolic link would be judged itself and not its target. The mask drops the
// file type and keeps the permission bits, which makes the result comparable with 0600.
mode_t modeOf(const fs::path& path) {
  struct stat info;
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class RunLockTest : public MigrationTest {
 protected:
  // With the default of 0ms a held lock fails at once instead of being waited for.
  Result<std::unique_ptr<RunLock>> take(std::chrono::milliseconds wait = 0ms,
                                        std::function<void()> waiting = {}) {
    return RunLock::take(realFiles, home.home(), wait, waiting);
  }
  fs::path target() const { return home.targetLocalLibrary(targetID); }
};

TEST_F(RunLockTest, ASecondRunWaitsABoundedTimeThenGivesUp) {
  Result<std::unique_ptr<RunLock>> first = take();
  ASSERT_TRUE(first) << first.error().description;
  EXPECT_EQ(modeOf(runLockURL(home.home())), 0600u);

  int told = 0;
  const auto began = std::chrono::steady_clock::now();
  Result<std::unique_ptr<RunLock>> second = take(300ms, [&] { ++told; });
  ASSERT_FALSE(second);
  // EWOULDBLOCK marks a lock that is held, as opposed to a lock file that is refused.
  EXPECT_EQ(second.error().code, EWOULDBLOCK);
  // One notice for the whole wait, not one for each attempt.
  EXPECT_EQ(told, 1);
  EXPECT_GE(std::chrono::steady_clock::now() - began, 300ms);

  // Free at once: nobody is told of a wait.
  std::thread releaser([&] {
    // The delay gives the third take time to find the lock held and start waiting. Its limit of
    // 10s is far longer, so it should end by the release and not by running out.
    std::this_thread::sleep_for(200ms);
    first->reset();
  });
  told = 0;
  Result<std::unique_ptr<RunLock>> third = take(10s, [&] { ++told; });
  // Joined before the assertion: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the program.
  releaser.join();
  ASSERT_TRUE(third) << third.error().description;
  EXPECT_EQ(told, 1);
  third->reset();
  EXPECT_TRUE(take(0ms, [&] { ++told; }));
  EXPECT_EQ(told, 1);
}

TEST_F(RunLockTest, TheNextRunRemovesWhatADeadRunNotedAndNothingElse) {
  const fs::path leftover = target() / ".migrating-00000000000000aa.partial";
  const fs::path leftoverFolder = target() / ".migrating-00000000000000bb.partial";
  const fs::path neverMade = target() / ".migrating-00000000000000cc.partial";
  const fs::path notATemporaryName = target() / "Report.pdf";
  const fs::path usersFolder = target() / ".migrating-0123456789abcdef.partial";
  write(usersFolder / "inside", "the user's own");
  write(notATemporaryName, "the user's report");
  ASSERT_TRUE(
      dieWithNotedTemporaries(home.home(), {{leftover, "half a copy"},
                                            {leftoverFolder, "half a folder", true, "page"},
                                            {neverMade, "", false},
                                            {notATemporaryName, "noted by mistake", false}}));
  // Without this the later checks for absence would prove nothing.
  ASSERT_TRUE(fs::exists(leftover));

  Result<std::unique_ptr<RunLock>> next = take();
  ASSERT_TRUE(next) << next.error().description;
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_FALSE(fs::exists(leftoverFolder));
  EXPECT_FALSE(fs::exists(neverMade));
  // Only temporary names are ever removed on a note's account, and nothing
  // that was not noted.
  EXPECT_EQ(read(notATemporaryName), "the user's report");
  EXPECT_EQ(read(usersFolder / "inside"), "the user's own");
  // The notes are cleared: a later item of such a name is left alone.
  next->reset();
  // The same name as a noted leftover, so it can only survive if the note is gone. The lock has to
  // be released first, or the next take would fail for being too early.
  write(leftover, "made by the user since");
  EXPECT_TRUE(take());
  EXPECT_EQ(read(leftover), "made by the user since");
}

TEST_F(RunLockTest, ANameFoundTakenIsNeverRemovedAndAFailedRemovalIsTriedAgain) {
  const fs::path taken = target() / ".migrating-00000000000000dd.partial";
  write(taken, "was there first");
  {
    Result<std::unique_ptr<RunLock>> lock = take();
    ASSERT_TRUE(lock);
    // The note comes before the item is made, so a run that dies in between is still covered.
    // Withdrawing it keeps the release at the end of this block from removing a file that belongs
    // to someone else.
    ASSERT_TRUE((*lock)->noteMaking(taken));
    (*lock)->noteNotOurs(taken);  // the make found it taken (EEXIST)
  }
  EXPECT_EQ(read(taken), "was there first");

  const fs::path leftover = target() / ".migrating-00000000000000ee.partial";
  ASSERT_TRUE(dieWithNotedTemporaries(home.home(), {{leftover, "half a copy"}}));
  FaultFileSystem failing(realFiles);
  // Only the first removal fails. The take still succeeds with the leftover in place, and the
  // release at the end of the block makes the second attempt, which works. The file system is
  // declared outside the block because the lock still uses it then.
  failing.failCall(FileOperation::removeItem, 1, EIO);
  {
    Result<std::unique_ptr<RunLock>> lock = RunLock::take(failing, home.home(), 0ms);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(fs::exists(leftover));
  }  // let go: tried again
  EXPECT_FALSE(fs::exists(leftover));
}

TEST_F(RunLockTest, ALockFileThatIsNotAPlainFileOfTheUserIsRefused) {
  fs::create_directories(runLockURL(home.home()).parent_path());
  // The link leads to an existing plain file, so the link itself is the only reason to refuse.
  write(home.home() / "elsewhere", "");
  fs::create_symlink(home.home() / "elsewhere", runLockURL(home.home()));
  Result<std::unique_ptr<RunLock>> lock = take();
  ASSERT_FALSE(lock);
  // A refused file must not look like a busy lock, which a caller might wait for.
  EXPECT_NE(lock.error().code, EWOULDBLOCK);
  EXPECT_NE(lock.error().description.find(runLockURL(home.home()).native()), std::string::npos);
  fs::remove(runLockURL(home.home()));
  // Opening a fifo can block until its other end is opened, so this take must return as well as
  // fail. The link is removed first because mkfifo does not replace an existing name.
  ASSERT_EQ(::mkfifo(runLockURL(home.home()).c_str(), 0600), 0);
  EXPECT_FALSE(take());
}

}  // namespace
}  // namespace tarvo::testing
