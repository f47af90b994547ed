// Whether a run fits: the bytes it will add to each target file system,
// against a real home.
#include "migration/space_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "tests/migration/migration_fixture.h"
#include "tests/support/small_disk.h"

namespace tarvo::testing {
namespace {

namespace fs = std::filesystem;

class SpaceCheckTest : public MigrationTest {};

TEST_F(SpaceCheckTest, CountsTheBlocksOfWhatTheTargetLacks) {
  const fs::path lib = home.sourceLocalLibrary(sourceID);
  const fs::path target = home.targetLocalLibrary(targetID);
  const std::string megabyte(1 << 20, 'm');
  write(lib / "New.pdf", megabyte);
  write(lib / "There.pdf", megabyte + megabyte);  // the target has it: not copied
  write(target / "There.pdf", "other");
  // A folder item: a file with two names counts once, a hole nothing.
  write(lib / "Folder.pdf/a", megabyte);
  ASSERT_EQ(::link((lib / "Folder.pdf/a").c_str(), (lib / "Folder.pdf/b").c_str()), 0);
  const int fd = ::open((lib / "Folder.pdf/holes").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t{8} << 30), 0);
  ::close(fd);
  write(home.sourceStamps(sourceID) / "UserDefinedA.pdf", megabyte);
  write(home.sourceStamps(sourceID) / "Other.pdf", megabyte + megabyte);  // not a stamp

  const std::vector<SpaceNeed> needs = spaceNeeded(platform(), sourceID, targetID);
  ASSERT_EQ(needs.size(), 1u) << "one file system";
  const SpaceNeed& need = needs[0];
  EXPECT_EQ(need.folder, target);
  // Three megabytes of data, and a few blocks of folders and index files.
  EXPECT_GE(need.neededBytes, std::uintmax_t{3} << 20);
  EXPECT_LT(need.neededBytes, (std::uintmax_t{3} << 20) + (std::uintmax_t{64} << 10));
  EXPECT_GT(need.availableBytes, 0u);
  EXPECT_TRUE(need.fits());
  EXPECT_FALSE(spaceFailure(needs));
  EXPECT_FALSE(fs::exists(home.targetStamps(targetID))) << "the check makes no folder";

  SpaceNeed tooBig = need;
  tooBig.availableBytes = need.neededBytes - 1;
  const StepResult failure = spaceFailure({tooBig});
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->cause, "needs " + byteSizeText(need.neededBytes) + ", " +
                                byteSizeText(need.neededBytes - 1) + " free");
  EXPECT_TRUE(failure->message.starts_with("Can't copy Library item from " + lib.string() + "/"))
      << failure->message;
}

}  // namespace
}  // namespace tarvo::testing

namespace tarvo::testing {
namespace {

// On a file system that shares blocks, the copies within it are clones and
// count nothing; only the index files and folders do.
TEST_F(SpaceCheckTest, ClonesOnTheSameFileSystemCountNothing) {
  const fs::path containers = home.home() / "Library" / "Containers";
  SmallDisk disk(SmallDisk::Kind::xfs, home.home() / "xfs.img", containers);
  if (!disk.skipReason().empty()) GTEST_SKIP() << disk.skipReason();
  write(home.sourceLocalLibrary(sourceID) / "Big.pdf", std::string(8 << 20, 'b'));
  const std::vector<SpaceNeed> needs = spaceNeeded(platform(), sourceID, targetID);
  ASSERT_EQ(needs.size(), 1u);
  EXPECT_LT(needs[0].neededBytes, std::uintmax_t{1} << 20);
}

}  // namespace
}  // namespace tarvo::testing
