// The real copy of files, links and folders, by descriptor.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/platform/posix_fixture.h"

namespace tarvo::posix_test {
namespace {

// Each way of copying in fileCopies is called through its member pointer and works in a folder of
// its own, named after the way. The listing at the end can then be compared name by name with what
// that way was asked to make.
TEST_F(PosixFileSystemTest, CopyKeepsBytesModeAndTimesOfAFile) {
  // Larger than one read buffer and not a multiple of a block.
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  // The byte i * 31 alone repeats every 256 bytes, so i >> 9 is mixed in to tell neighbouring
  // 512-byte blocks apart. Offset 0 holds 0, while offset 512 holds 0 ^ 1 = 1. Blocks that are
  // swapped or written at a wrong nearby offset therefore change the comparison. The pattern as a
  // whole repeats every 128 KiB.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31) ^ (i >> 9));
  for (const FileCopy& way : fileCopies) {
    SCOPED_TRACE(way.name);
    const fs::path dir = at(way.name);
    std::vector<std::string> names;
    // With 0400 not even the owner may open the file for writing by name, so a copy has to get its
    // bytes and times in although its final mode forbids writing.
    for (mode_t mode : {0640, 0755, 0400}) {
      SCOPED_TRACE(mode);
      // std::to_string writes the mode in decimal: 0640 becomes "source-416". The trace above
      // shows decimal numbers too.
      const std::string from = "source-" + std::to_string(mode);
      const std::string to = "copy-" + std::to_string(mode);
      writeFile(dir / from, bytes, mode);
      // The times are set after the bytes, because writing would move the modification time to
      // now. The nanosecond part shows a copy that keeps whole seconds only.
      setTimes(dir / from, 1234567890, 123456789);

      Status copied = (files.*way.copy)(dir / from, dir / to);
      ASSERT_TRUE(copied) << copied.error().description;
      EXPECT_EQ(TestHome::readFile(dir / to), bytes);
      // The whole st_mode is compared, file type included, so the result must be a regular file
      // and have no extra permission bits.
      EXPECT_EQ(modeOf(dir / to), S_IFREG | mode);
      EXPECT_EQ(mtimeOf(dir / to).tv_sec, 1234567890);
      EXPECT_EQ(mtimeOf(dir / to).tv_nsec, 123456789);
      names.insert(names.end(), {from, to});
    }
    // With an empty source the first read already reports the end, and the copy must still make
    // the file and report success.
    writeFile(dir / "empty", "");
    ASSERT_TRUE((files.*way.copy)(dir / "empty", dir / "empty copy"));
    EXPECT_EQ(TestHome::readFile(dir / "empty copy"), "");
    names.insert(names.end(), {"empty", "empty copy"});
    // Nothing but the copies themselves.
    EXPECT_EQ(sorted(*files.directoryEntries(dir)), sorted(names));
  }
}

// While folders are held, a copy is made from and into them as they stood
// then, named there, and flushed there: a folder put in the place of one
// meanwhile is not followed. Once the hold goes, paths are walked again.
TEST_F(PosixFileSystemTest, HeldFoldersAreCopiedFromAndIntoEvenWhenReplaced) {
  writeFile(at("from/Report.pdf"), "held source");
  fs::create_directory(at("into"));
  const fs::path folders[] = {at("from"), at("into")};
  // The hold is tied to the life of this pointer. The renames below move the folders while it is
  // alive, and hold.reset() further down ends it.
  std::unique_ptr<FolderHold> hold = files.holdFolders(folders);
  for (const char* folder : {"from", "into"}) {
    // A rename changes the name but not the folder itself, so what was held as "into" is from now
    // on reachable as "into.old". That is where the first copy is looked for.
    fs::rename(at(folder), at(std::string(folder) + ".old"));
  }
  // Flushed as held, though nothing stands at its path now.
  EXPECT_TRUE(files.flushFolder(at("into")));
  // The paths lead to different folders now, and the new source has other bytes. The text found in
  // a copy therefore tells which "from" was read, and its place tells which "into" was used.
  writeFile(at("from/Report.pdf"), "another source");
  fs::create_directory(at("into"));

  // The same two calls run with and without the hold, so only the hold can make the difference.
  // The lambda returns nothing because a failing ASSERT leaves by a plain return, which ends the
  // lambda and not the test.
  const auto copyAndName = [&] {
    Result<std::unique_ptr<UnnamedFile>> copy =
        files.copyUnnamed(at("from/Report.pdf"), at("into"));
    ASSERT_TRUE(copy) << copy.error().description;
    // Copying and naming are separate steps, and both are given paths. Both have to map the path
    // to the held folder: if just the copy did, the name would appear in the new "into".
    Status named = files.nameUnnamed(**copy, at("into/Report.pdf"));
    ASSERT_TRUE(named) << named.error().description;
  };
  copyAndName();
  EXPECT_EQ(TestHome::readFile(at("into.old/Report.pdf")), "held source");
  EXPECT_FALSE(fs::exists(at("into/Report.pdf")));

  hold.reset();
  // The first round left nothing in the new "into", so the same name is still free here and the
  // second copy is not refused.
  copyAndName();
  EXPECT_EQ(TestHome::readFile(at("into/Report.pdf")), "another source");
}

TEST_F(PosixFileSystemTest, CopyOfAFolderKeepsHardLinksLinksTimesAndHoles) {
  writeFile(at("item.pdf/a"), "shared");
  // Three names share one inode, one of them in a subfolder. A copier has to remember inodes
  // across the whole tree, not just within one folder, to link them again.
  ASSERT_EQ(::link(at("item.pdf/a").c_str(), at("item.pdf/b").c_str()), 0);
  fs::create_directory(at("item.pdf/sub"));
  ASSERT_EQ(::link(at("item.pdf/a").c_str(), at("item.pdf/sub/c").c_str()), 0);
  fs::create_symlink("a", at("item.pdf/to a"));
  // The time is meant for the link itself. If it were set or read through the link, it would be
  // the time of "a".
  setTimes(at("item.pdf/to a"), 1400000000, 7);
  // 64 GiB of which a few bytes are data: a copy that fills the holes would
  // not fit here.
  constexpr off_t sparseSize = off_t{64} << 30;
  {
    const int fd = ::open(at("item.pdf/sparse").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    // This write lands 32 GiB into the file, with a hole before it. The ftruncate that follows
    // stretches the file to 64 GiB, so it also ends in a hole, which a copy that stops after the
    // last data would cut off.
    ASSERT_EQ(::pwrite(fd, "middle", 6, sparseSize / 2), 6);
    ASSERT_EQ(::ftruncate(fd, sparseSize), 0);
    ::close(fd);
  }

  Status copied = files.copyItem(at("item.pdf"), at("copy.pdf"));
  ASSERT_TRUE(copied) << copied.error().description;
  struct stat a, b, c, sparse;
  ASSERT_EQ(::stat(at("copy.pdf/a").c_str(), &a), 0);
  ASSERT_EQ(::stat(at("copy.pdf/b").c_str(), &b), 0);
  ASSERT_EQ(::stat(at("copy.pdf/sub/c").c_str(), &c), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(a.st_ino, c.st_ino);
  // The count is exactly the three names within the copy. Names shared with the source tree would
  // raise it, and files copied one by one would each have 1.
  EXPECT_EQ(a.st_nlink, 3u);
  struct stat original;
  ASSERT_EQ(::stat(at("item.pdf/a").c_str(), &original), 0);
  EXPECT_NE(a.st_ino, original.st_ino);  // a copy, not a link to the source
  EXPECT_EQ(TestHome::readFile(at("copy.pdf/b")), "shared");
  EXPECT_EQ(linkTarget(at("copy.pdf/to a")), "a");
  EXPECT_EQ(mtimeOf(at("copy.pdf/to a")).tv_sec, 1400000000);
  ASSERT_EQ(::stat(at("copy.pdf/sparse").c_str(), &sparse), 0);
  EXPECT_EQ(sparse.st_size, sparseSize);
  // st_blocks counts units of 512 bytes, whatever the block size of the file system. The bound of
  // 16 MiB leaves room for large allocation units around the two pieces of data, yet is far below
  // 64 GiB.
  EXPECT_LT(sparse.st_blocks * 512, off_t{16} << 20);
  const int fd = ::open(at("copy.pdf/sparse").c_str(), O_RDONLY);
  char middle[6];
  ASSERT_EQ(::pread(fd, middle, 6, sparseSize / 2), 6);
  ::close(fd);
  // The buffer has no terminating zero, so the length is given.
  EXPECT_EQ(std::string(middle, 6), "middle");

  // A single file keeps no link to names outside it.
  ASSERT_TRUE(files.copyItem(at("item.pdf/a"), at("alone")));
  // The source has three names, but the other two are not part of this copy, so the count starts
  // again at 1.
  EXPECT_EQ(fs::hard_link_count(at("alone")), 1u);
}

TEST_F(PosixFileSystemTest, CopyReadsFilesThatClaimToBeEmpty) {
  // Some file systems report a size of 0 and let the in-kernel copy find
  // nothing; the copy must still carry the bytes that reading gives.
  const fs::path reported = "/proc/version";
  // The expected text comes from reading the file through the same class, so the test does not
  // depend on what the running kernel writes there. Where the file is missing or empty there is
  // nothing to compare, and the test is skipped.
  Result<std::string> expected = files.readFile(reported, 1 << 20);
  if (!expected || expected->empty()) GTEST_SKIP() << "no " << reported;
  for (const FileCopy& way : fileCopies) {
    SCOPED_TRACE(way.name);
    const fs::path to = at(std::string("version by ") + way.name);
    Status copied = (files.*way.copy)(reported, to);
    ASSERT_TRUE(copied) << copied.error().description;
    EXPECT_EQ(TestHome::readFile(to), *expected);
  }
}

TEST_F(PosixFileSystemTest, CopyDropsSetIdBits) {
  // 06755 is 0755 with set-user-ID (04000) and set-group-ID (02000) added. A copy may belong to
  // another user than the source did, and these bits would then give that user's rights to whoever
  // runs it.
  writeFile(at("tool"), "#!/bin/sh\n", 06755);
  for (const FileCopy& way : fileCopies) {
    SCOPED_TRACE(way.name);
    const fs::path to = at(std::string("tool by ") + way.name);
    ASSERT_TRUE((files.*way.copy)(at("tool"), to));
    // The mask 07777 drops the file type but keeps the set-ID bits in view; with 0777 they could
    // stay on the copy unnoticed.
    EXPECT_EQ(modeOf(to) & 07777, 0755u);
  }
}

TEST_F(PosixFileSystemTest, UnnamedCopyKeepsTheModeWhateverTheUmask) {
  // The file is made with its mode where the umask allows, else the mode is
  // set afterwards: either way it ends exact.
  const mode_t oldMask = ::umask(0);
  for (mode_t mask : {0, 022, 077}) {
    ::umask(mask);
    // A new object is needed for every mask, since one that has already copied would go on with
    // the umask it read before.
    PosixFileSystem fresh;  // reads the umask at its first copy
    for (mode_t mode : {0777, 0644, 0600}) {
      SCOPED_TRACE(std::to_string(mask) + " " + std::to_string(mode));
      const fs::path from = at("source " + std::to_string(mode));
      // The mask is part of the name, so each round writes to a free name: mask 022 and mode 0644
      // give "copy 18 420". Under mask 077 that mode would come out as 0600 if it were left to the
      // creation alone.
      const fs::path to = at("copy " + std::to_string(mask) + " " + std::to_string(mode));
      writeFile(from, "pdf", mode);
      Status copied = fresh.copyFileNoReplace(from, to);
      ASSERT_TRUE(copied) << copied.error().description;
      EXPECT_EQ(modeOf(to) & 07777, mode);
    }
  }
  ::umask(oldMask);
}

TEST_F(PosixFileSystemTest, UnnamedCopyRefusesAnExistingNameAndLeavesIt) {
  writeFile(at("dir/new"), "new");
  writeFile(at("dir/old"), "old", 0600);
  setTimes(at("dir/old"), 1000000000, 0);
  fs::create_directory(at("dir/folder"));
  fs::create_symlink("old", at("dir/link to old"));
  // A dangling link takes up its name although a check that follows links finds nothing there. The
  // copy must see the name itself, not what it leads to.
  fs::create_symlink("/nowhere/at/all", at("dir/dangling"));
  const std::vector<std::string> before = sorted(*files.directoryEntries(at("dir")));
  for (const char* taken : {"old", "folder", "link to old", "dangling"}) {
    SCOPED_TRACE(taken);
    Status copied = files.copyFileNoReplace(at("dir/new"), at("dir") / taken);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().code, EEXIST);
  }
  EXPECT_EQ(TestHome::readFile(at("dir/old")), "old");
  EXPECT_EQ(modeOf(at("dir/old")), S_IFREG | 0600);
  EXPECT_EQ(mtimeOf(at("dir/old")).tv_sec, 1000000000);
  EXPECT_EQ(linkTarget(at("dir/dangling")), "/nowhere/at/all");
  // Given a folder as destination, some copy tools put the file inside it. Here the folder itself
  // is the taken name and stays empty.
  EXPECT_TRUE(sorted(*files.directoryEntries(at("dir/folder"))).empty());
  EXPECT_EQ(sorted(*files.directoryEntries(at("dir"))), before) << "nothing added";
}

TEST_F(PosixFileSystemTest, UnnamedCopyTakesOnlyARegularFileAndLeavesNothingOnFailure) {
  // A pipe would block a reader until a writer comes: it is refused at once.
  writeFile(at("in/file.pdf"), "pdf");
  ASSERT_EQ(::mkfifo(at("in/pipe").c_str(), 0600), 0);
  fs::create_directory(at("in/folder"));
  fs::create_symlink("file.pdf", at("in/link"));
  fs::create_symlink("/nowhere/at/all", at("in/dangling"));
  fs::create_directory(at("out"));
  struct Case {
    const char* from;
    const char* to;
    int err;
  };
  const Case cases[] = {
      {"in/pipe", "out/pipe", EOPNOTSUPP},
      {"in/folder", "out/folder", EOPNOTSUPP},
      {"in/link", "out/link", EOPNOTSUPP},  // a link is never followed
      {"in/dangling", "out/dangling", EOPNOTSUPP},
      {"in/missing", "out/missing", ENOENT},
      {"in/file.pdf", "no such folder/file.pdf", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    Status copied = files.copyFileNoReplace(at(c.from), at(c.to));
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().code, c.err) << copied.error().description;
    // The message has to name the source in the last case too, where the source is fine and the
    // destination folder is what is missing.
    EXPECT_NE(copied.error().description.find(at(c.from).native()), std::string::npos)
        << copied.error().description;
  }
  EXPECT_TRUE(files.directoryEntries(at("out"))->empty());
  EXPECT_FALSE(files.itemExists(at("no such folder")));
}

TEST_F(PosixFileSystemTest, CopiesALinkAsALinkEvenWhenItDangles) {
  writeFile(at("target.pdf"), "pdf");
  fs::create_symlink("target.pdf", at("relative"));
  fs::create_symlink("/nowhere/at/all", at("dangling"));
  for (const char* name : {"relative", "dangling"}) {
    const fs::path to = at(std::string(name) + " copy");
    Status copied = files.copyItem(at(name), to);
    ASSERT_TRUE(copied) << copied.error().description;
    EXPECT_TRUE(S_ISLNK(modeOf(to))) << name;
    // The text of the link is carried over as it is, without being resolved or checked. The
    // relative link keeps "target.pdf" and does not become an absolute path.
    EXPECT_EQ(linkTarget(to), linkTarget(at(name)));
  }
}

TEST_F(PosixFileSystemTest, CopiesAFolderWholeWithoutFollowingLinks) {
  writeFile(at("outside/secret"), "outside");
  writeFile(at("tree/top.pdf"), "top", 0600);
  writeFile(at("tree/sub/deeper/leaf"), "leaf", 0755);
  fs::create_directory(at("tree/empty"));
  fs::create_symlink(at("outside"), at("tree/sub/to outside"));
  ASSERT_EQ(::chmod(at("tree/sub").c_str(), 0750), 0);
  // Mode and times of the folder are set once its contents are there, because adding an entry
  // changes its modification time. The copier faces the same order: a time set before the folder
  // is filled would be lost.
  setTimes(at("tree/sub"), 1000000000, 5);

  Status copied = files.copyItem(at("tree"), at("copy"));
  ASSERT_TRUE(copied) << copied.error().description;
  EXPECT_EQ(TestHome::readFile(at("copy/top.pdf")), "top");
  EXPECT_EQ(modeOf(at("copy/top.pdf")) & 0777, 0600u);
  EXPECT_EQ(TestHome::readFile(at("copy/sub/deeper/leaf")), "leaf");
  EXPECT_EQ(modeOf(at("copy/sub/deeper/leaf")) & 0777, 0755u);
  EXPECT_TRUE(fs::is_directory(at("copy/empty")));
  EXPECT_EQ(modeOf(at("copy/sub")), S_IFDIR | 0750);
  EXPECT_EQ(mtimeOf(at("copy/sub")).tv_sec, 1000000000);
  EXPECT_TRUE(S_ISLNK(modeOf(at("copy/sub/to outside"))));
  // The copied link still leads to the folder outside the tree. Were it followed, a real folder
  // holding "secret" would stand here.
  EXPECT_EQ(linkTarget(at("copy/sub/to outside")), at("outside").native());
  EXPECT_EQ(sorted(*files.directoryEntries(at("copy"))),
            (std::vector<std::string>{"empty", "sub", "top.pdf"}));
}

TEST_F(PosixFileSystemTest, CopyRefusesAnExistingDestinationAndLeavesIt) {
  writeFile(at("new"), "new");
  writeFile(at("old"), "old");
  fs::create_directory(at("folder"));
  fs::create_symlink("new", at("link"));
  // A file, a folder and a link are each tried against the same taken name, since they are created
  // by different system calls that each have to refuse it.
  for (const char* from : {"new", "folder", "link"}) {
    Status copied = files.copyItem(at(from), at("old"));
    ASSERT_FALSE(copied) << from;
    EXPECT_EQ(copied.error().code, EEXIST) << from;
    EXPECT_EQ(TestHome::readFile(at("old")), "old");
  }
  // Not through a link at the destination either.
  fs::create_symlink(at("old"), at("link to old"));
  EXPECT_EQ(files.copyItem(at("new"), at("link to old")).error().code, EEXIST);
  EXPECT_EQ(TestHome::readFile(at("old")), "old");
}

TEST_F(PosixFileSystemTest, FailedCopiesLeaveNothingBehind) {
  // A pipe is neither a file, a folder nor a link: the copy refuses it
  // without waiting for a writer, and a folder holding one is not copied.
  writeFile(at("tree/a.pdf"), "a");
  ASSERT_EQ(::mkfifo(at("tree/pipe").c_str(), 0600), 0);
  // There are ordinary files beside the pipe, so some of the tree may already be copied when the
  // pipe is met. The copier must then take back the new folder with what is in it.
  writeFile(at("tree/z.pdf"), "z");

  Status pipe = files.copyItem(at("tree/pipe"), at("pipe copy"));
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error().code, EOPNOTSUPP);
  // The path in the message tells the user which item could not be copied.
  EXPECT_NE(pipe.error().description.find(at("tree/pipe").native()), std::string::npos);
  EXPECT_FALSE(files.itemExists(at("pipe copy")));

  Status tree = files.copyItem(at("tree"), at("tree copy"));
  ASSERT_FALSE(tree);
  EXPECT_FALSE(files.itemExists(at("tree copy")));

  Status missing = files.copyItem(at("missing"), at("missing copy"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_FALSE(files.itemExists(at("missing copy")));
}

}  // namespace
}  // namespace tarvo::posix_test
