// What the real copy keeps of extended attributes, access lists and
// capabilities.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/platform/posix_fixture.h"

namespace tarvo::posix_test {
namespace {

// Puts attributes, access lists and capabilities on real files, copies them in each way that
// fileCopies lists, and reads back what stands on the copy. Beside the copy itself, a file system
// object holds what it read of both files and the notes on what it could not keep; the take calls
// hand these over, so it matters where a test calls them. Whatever the machine does not support is
// left out instead of failing. The last test repeats the copies on several small file systems.
TEST_F(PosixFileSystemTest, CopyKeepsExtendedAttributesAndAccessListsOnTheCopyItself) {
  const std::string tags = "red,tax";
  const std::string big(3000, 'x');  // beyond the first read's buffer
  writeFile(at("tagged.pdf"), "pdf", 0640);
  if (!setAttribute(at("tagged.pdf"), "user.xdg.tags", tags)) {
    GTEST_SKIP() << "no user attributes here";
  }
  ASSERT_TRUE(setAttribute(at("tagged.pdf"), "user.comment", big));
  // Access lists can be refused where user attributes work, so a refusal here drops only the
  // checks on lists and not the whole test.
  const bool lists = setAttribute(at("tagged.pdf"), "system.posix_acl_access", accessList(4242));
  for (const FileCopy& way : fileCopies) {
    SCOPED_TRACE(way.name);
    const fs::path to = at(std::string(way.name) + ".pdf");
    // The way of copying is a pointer to a member function, so all of them run on the same files
    // object.
    ASSERT_TRUE((files.*way.copy)(at("tagged.pdf"), to));
    EXPECT_EQ(attributeOf(to, "user.xdg.tags"), tags);
    EXPECT_EQ(attributeOf(to, "user.comment"), big);
    if (lists) {
      EXPECT_EQ(attributeOf(to, "system.posix_acl_access"), accessList(4242));
    }
    // On a file with an access list the group bits of the mode show the list's mask, so the mode
    // has to come out right together with the list.
    EXPECT_EQ(modeOf(to) & 0777, 0640u);
    Result<std::vector<ExtendedAttribute>> read = files.extendedAttributes(to);
    ASSERT_TRUE(read);
    // The tag is looked for among the others, as the file also carries user.comment and perhaps an
    // access list.
    EXPECT_NE(std::find(read->begin(), read->end(), ExtendedAttribute{"user.xdg.tags", tags}),
              read->end());
    // What the copy read of both files on their descriptors is what stands
    // on them: the check before the copy is named reads neither again.
    std::optional<CopiedAttributes> copied = files.takeCopiedAttributes();
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->source, *files.extendedAttributes(at("tagged.pdf")));
    EXPECT_EQ(copied->copy, *read);
    EXPECT_FALSE(files.takeCopiedAttributes()) << "taken";
  }
  EXPECT_TRUE(files.takeCopyNotes().empty());

  // A folder item: its own attributes, its default list, and its files'.
  writeFile(at("tree.pdf/page"), "page");
  ASSERT_TRUE(setAttribute(at("tree.pdf"), "user.origin", "scanner"));
  ASSERT_TRUE(setAttribute(at("tree.pdf/page"), "user.page", "1"));
  if (lists) {
    ASSERT_TRUE(setAttribute(at("tree.pdf"), "system.posix_acl_default", accessList(7)));
  }
  // Set last, because creating the page inside the folder changed the folder's modification time.
  setTimes(at("tree.pdf"), 1500000000, 42);
  ASSERT_TRUE(files.copyItem(at("tree.pdf"), at("tree copy.pdf")));
  EXPECT_FALSE(files.takeCopiedAttributes()) << "told for a file only";
  EXPECT_EQ(attributeOf(at("tree copy.pdf"), "user.origin"), "scanner");
  EXPECT_EQ(attributeOf(at("tree copy.pdf/page"), "user.page"), "1");
  if (lists) {
    EXPECT_EQ(attributeOf(at("tree copy.pdf"), "system.posix_acl_default"), accessList(7));
  }
  // Writing the page into the copy changes that folder's time too, so it can only be right if it
  // is set after the contents. The 42 nanoseconds show that it is not cut to whole seconds.
  EXPECT_EQ(mtimeOf(at("tree copy.pdf")).tv_sec, 1500000000);
  EXPECT_EQ(mtimeOf(at("tree copy.pdf")).tv_nsec, 42);
}

TEST_F(PosixFileSystemTest, CopyDropsFileCapabilities) {
  writeFile(at("tool.pdf"), "pdf", 0755);
  // Version 2 capabilities, effective: CAP_NET_RAW permitted.
  const std::uint32_t raw[5] = {0x02000001, 1u << 13, 0, 0, 0};
  // Five words of 4 bytes make 20 bytes. The length is given because the value contains zero
  // bytes, at which a plain C string would end.
  const std::string capabilities(reinterpret_cast<const char*>(raw), sizeof raw);
  if (!setAttribute(at("tool.pdf"), "security.capability", capabilities)) {
    GTEST_SKIP() << "file capabilities cannot be set here (root only)";
  }
  // An ordinary attribute beside the capability shows that the copy leaves out that one and not
  // all attributes.
  ASSERT_TRUE(setAttribute(at("tool.pdf"), "user.xdg.tags", "kept"));
  for (const FileCopy& way : fileCopies) {
    SCOPED_TRACE(way.name);
    const fs::path to = at(std::string(way.name) + " tool.pdf");
    ASSERT_TRUE((files.*way.copy)(at("tool.pdf"), to));
    EXPECT_EQ(attributeOf(to, "security.capability"), std::nullopt);
    EXPECT_EQ(attributeOf(to, "user.xdg.tags"), "kept");
  }
}

// The copies on each kind of file system here, from the same one (where a
// clone or an in-kernel copy may keep the holes or not) and from another:
// holes, attributes and access lists kept, or the list noted where the
// target refuses it; a clone counted as shared only where it is one.
TEST_F(PosixFileSystemTest, CopiesKeepHolesAndAttributesOnEveryFileSystemHere) {
  using Kind = testing::SmallDisk::Kind;
  // lists tells whether the target accepts access lists, and shares what copiesShareBlocks must
  // answer for a file copied within that disk.
  const struct {
    const char* name;
    std::optional<Kind> kind;  // none: tmpfs
    bool lists, shares;
  } disks[] = {{"tmpfs", std::nullopt, true, false},
               {"ext4", Kind::ext4, true, false},
               {"xfs", Kind::xfs, true, true},
               {"btrfs", Kind::btrfs, true, true},
               {"btrfs without access lists", Kind::btrfsWithoutAccessLists, false, true}};
  writeFile(at("home.pdf"), "home");
  if (!setAttribute(at("home.pdf"), "user.xdg.tags", "red") ||
      !setAttribute(at("home.pdf"), "system.posix_acl_access", accessList(4242))) {
    GTEST_SKIP() << "no attributes or access lists in the test home";
  }
  for (const auto& disk : disks) {
    SCOPED_TRACE(disk.name);
    const fs::path mount = at(std::string("disk ") + disk.name);
    // An optional, because the two branches build the disk with different arguments. It lives for
    // one round of the loop.
    std::optional<testing::SmallDisk> mounted;
    if (disk.kind) {
      mounted.emplace(*disk.kind, at(std::string(disk.name) + ".img"), mount);
    } else {
      // 64 << 20 is 64 MiB, far less than the 1 GiB file below, so a copy that wrote out the hole
      // would not fit.
      mounted.emplace(mount, std::uintmax_t{64} << 20);
    }
    if (!mounted->skipReason().empty()) {
      std::cout << "skipped " << disk.name << ": " << mounted->skipReason() << "\n";
      continue;
    }
    // A file of 1 GiB with data at both ends and a hole between.
    constexpr off_t size = off_t{1} << 30;
    const int fd = ::open((mount / "sparse").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    // Four bytes at size - 4 end exactly at 1,073,741,824. What lies between was never written, so
    // it takes up no data blocks.
    ASSERT_EQ(::pwrite(fd, "tail", 4, size - 4), 4);
    ::close(fd);
    ASSERT_TRUE(setAttribute(mount / "sparse", "user.xdg.tags", "blue"));
    for (const FileCopy& way : fileCopies) {
      SCOPED_TRACE(way.name);
      const fs::path copy = mount / (std::string(way.name) + " sparse");
      Status copied = (files.*way.copy)(mount / "sparse", copy);
      ASSERT_TRUE(copied) << copied.error().description;
      struct stat info;
      ASSERT_EQ(::stat(copy.c_str(), &info), 0);
      EXPECT_EQ(info.st_size, size);
      // st_blocks counts units of 512 bytes, whatever the block size of the file system. The 4 MiB
      // allowed leave room for the blocks at both ends, but not for a filled hole.
      EXPECT_LT(info.st_blocks * 512, off_t{4} << 20) << "the hole was filled";
      EXPECT_EQ(attributeOf(copy, "user.xdg.tags"), "blue");
      char ends[8];
      const int copyFd = ::open(copy.c_str(), O_RDONLY);
      ASSERT_EQ(::pread(copyFd, ends, 4, 0), 4);
      ASSERT_EQ(::pread(copyFd, ends + 4, 4, size - 4), 4);
      ::close(copyFd);
      EXPECT_EQ(std::string(ends, 8), "headtail");

      // The source lies in the test home and the target on the mounted disk, so this copy goes
      // from one file system to another.
      const fs::path across = mount / (std::string(way.name) + " home.pdf");
      ASSERT_TRUE((files.*way.copy)(at("home.pdf"), across));
      EXPECT_EQ(attributeOf(across, "user.xdg.tags"), "red");
      // Taken in each round, so that every way of copying answers for its own notes. The sparse
      // file was given no access list, so the one note expected is about home.pdf.
      const std::vector<std::string> notes = files.takeCopyNotes();
      if (disk.lists) {
        EXPECT_EQ(attributeOf(across, "system.posix_acl_access"), accessList(4242));
        EXPECT_TRUE(notes.empty());
      } else {
        EXPECT_EQ(notes,
                  std::vector<std::string>{at("home.pdf").string() + ": system.posix_acl_access"});
      }
    }
    EXPECT_EQ(files.copiesShareBlocks(mount / "sparse", mount), disk.shares);
    EXPECT_FALSE(files.copiesShareBlocks(at("home.pdf"), mount)) << "another file system";
    // Neither folder exists, so the answer has to come from the mount above them, as the
    // comparison of devices below confirms.
    Result<FreeSpace> free = files.freeSpace(mount / "not yet made" / "deeper");
    ASSERT_TRUE(free);
    EXPECT_GT(free->availableBytes, 0u);
    struct stat mountInfo;
    ASSERT_EQ(::stat(mount.c_str(), &mountInfo), 0);
    EXPECT_EQ(free->device, static_cast<std::uint64_t>(mountInfo.st_dev));
  }
}

}  // namespace
}  // namespace tarvo::posix_test
