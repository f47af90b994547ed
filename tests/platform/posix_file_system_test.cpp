// The real file system layer, against real folders.
#include "platform/posix_file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/text.h"
#include "tests/support/small_disk.h"
#include "tests/support/test_home.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using testing::TestHome;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

mode_t modeOf(const fs::path& path) {
  struct stat info;
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode;
}

struct timespec mtimeOf(const fs::path& path) {
  struct stat info;
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mtim;
}

void setTimes(const fs::path& path, time_t seconds, long nanoseconds) {
  const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void writeFile(const fs::path& path, const std::string& bytes, mode_t mode = 0644) {
  TestHome::writeFile(path, bytes);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

std::string linkTarget(const fs::path& path) { return fs::read_symlink(path).native(); }

class PosixFileSystemTest : public ::testing::Test {
 protected:
  fs::path at(const std::string& name) const { return home.home() / name; }

  TestHome home;
  PosixFileSystem files;
};

TEST_F(PosixFileSystemTest, ExistenceAndKindFollowTheRulesForLinks) {
  writeFile(at("file"), "x");
  fs::create_directory(at("folder"));
  fs::create_symlink(at("folder"), at("link to folder"));
  fs::create_symlink(at("file"), at("link to file"));
  fs::create_symlink(at("missing"), at("dangling"));

  struct Case {
    const char* name;
    bool exists;
    std::optional<bool> folder;
  };
  const Case cases[] = {
      {"file", true, false},         {"folder", true, true},    {"link to folder", true, true},
      {"link to file", true, false}, {"dangling", true, false}, {"missing", false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(files.itemExists(at(c.name)), c.exists) << c.name;
    EXPECT_EQ(files.isDirectory(at(c.name)), c.folder) << c.name;
  }
}

// What lstat tells, links not followed; many paths at once (on several
// threads, from the folder opened once) answer as one at a time does, in
// order, the absent ones included.
TEST_F(PosixFileSystemTest, ItemInfoTellsKindSizeTimeAndIdentity) {
  writeFile(at("file"), "12345");
  fs::create_directory(at("folder"));
  fs::create_symlink(at("file"), at("link"));
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0644), 0);

  struct Case {
    const char* name;
    ItemKind kind;
  };
  for (const Case& c : {Case{"file", ItemKind::file}, Case{"folder", ItemKind::folder},
                        Case{"link", ItemKind::link}, Case{"pipe", ItemKind::other}}) {
    Result<ItemInfo> info = files.itemInfo(at(c.name));
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(info->kind, c.kind) << c.name;
  }
  EXPECT_EQ(files.itemInfo(at("file"))->size, 5u);
  EXPECT_TRUE(sameVersion(*files.itemInfo(at("file")), *files.itemInfo(at("file"))));
  EXPECT_FALSE(sameVersion(*files.itemInfo(at("file")), *files.itemInfo(at("link"))));
  Result<ItemInfo> missing = files.itemInfo(at("missing"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isAbsent(missing.error()));
  Result<ItemInfo> inFile = files.itemInfo(at("file") / "below");
  ASSERT_FALSE(inFile);
  EXPECT_TRUE(isAbsent(inFile.error())) << "ENOTDIR is absent too";

  std::vector<std::string> many;
  for (int i = 0; i < 3000; ++i) {
    many.push_back(std::to_string(i));
    if (i % 3 != 0)
      writeFile(at("many") / many.back(), std::string(static_cast<std::size_t>(i % 7), 'x'));
  }
  const std::vector<Result<ItemInfo>> infos = files.itemsIn(at("many"), many);
  ASSERT_EQ(infos.size(), many.size());
  for (std::size_t i = 0; i < many.size(); ++i) {
    const Result<ItemInfo> one = files.itemInfo(at("many") / many[i]);
    ASSERT_EQ(infos[i].ok(), one.ok()) << i;
    if (one) {
      EXPECT_TRUE(sameVersion(*infos[i], *one)) << i;
    } else {
      EXPECT_TRUE(isAbsent(infos[i].error())) << i;
    }
  }
  const std::vector<Result<ItemInfo>> inMissing = files.itemsIn(at("no folder"), many);
  ASSERT_EQ(inMissing.size(), many.size());
  EXPECT_TRUE(std::all_of(inMissing.begin(), inMissing.end(), [](const Result<ItemInfo>& info) {
    return !info && isAbsent(info.error());
  }));
}

TEST_F(PosixFileSystemTest, ListsEntriesWithoutDotsAndFailsForNonFolders) {
  fs::create_directory(at("list"));
  writeFile(at("list/b.pdf"), "b");
  writeFile(at("list/.hidden"), "h");
  fs::create_directory(at("list/sub"));
  fs::create_symlink("nowhere", at("list/dangling"));

  Result<std::vector<std::string>> names = files.directoryEntries(at("list"));
  ASSERT_TRUE(names) << names.error().description;
  EXPECT_EQ(sorted(*names), (std::vector<std::string>{".hidden", "b.pdf", "dangling", "sub"}));

  Result<std::vector<std::string>> missing = files.directoryEntries(at("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_NE(missing.error().description.find(at("missing").native()), std::string::npos);
  Result<std::vector<std::string>> file = files.directoryEntries(at("list/b.pdf"));
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().code, ENOTDIR);
}

TEST_F(PosixFileSystemTest, ReadsWholeFilesAndReportsWhatCannotBeRead) {
  std::string bytes(200000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  writeFile(at("data"), bytes);
  writeFile(at("empty"), "");
  fs::create_directory(at("folder"));
  // A pipe must not block the reader.
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
  // A sparse file of 64 GiB (no blocks on disk) is refused at once, without
  // memory reserved for it.
  writeFile(at("sparse"), "");
  fs::resize_file(at("sparse"), std::uintmax_t{64} << 30);

  // readFile, and readFileText (mapped) with the same answers.
  using Read = std::function<Result<std::string>(const fs::path&, std::uintmax_t)>;
  const Read copied = [this](const fs::path& p, std::uintmax_t most) {
    return files.readFile(p, most);
  };
  const Read mapped = [this](const fs::path& p, std::uintmax_t most) -> Result<std::string> {
    Result<std::unique_ptr<FileText>> text = files.readFileText(p, most);
    if (!text) return text.error();
    std::string held((*text)->bytes());
    // Given back half way, the bytes still read the same.
    (*text)->passed(held.size() / 2);
    EXPECT_EQ((*text)->bytes(), held);
    if (Status intact = (*text)->intact(); !intact) return intact.error();
    return held;
  };
  for (const Read& read : {copied, mapped}) {
    SCOPED_TRACE(&read == &copied ? "readFile" : "readFileText");
    Result<std::string> whole = read(at("data"), bytes.size());
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, bytes);
    EXPECT_EQ(read(at("empty"), 10).value(), "");
    EXPECT_EQ(read(at("data"), bytes.size() - 1).error().code, EFBIG);
    EXPECT_EQ(read(at("missing"), 1 << 20).error().code, ENOENT);
    EXPECT_EQ(read(at("folder"), 1 << 20).error().code, EISDIR);
    EXPECT_FALSE(read(at("pipe"), 1 << 20));
    EXPECT_EQ(read(at("sparse"), std::uintmax_t{512} << 20).error().code, EFBIG);
  }
}

TEST_F(PosixFileSystemTest, ComparesFileContentsChunkByChunk) {
  // Larger than one chunk, so that a difference in a later chunk counts.
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13);
  writeFile(at("a"), bytes);
  writeFile(at("same"), bytes);
  std::string late = bytes;
  late[late.size() - 2] ^= 1;
  writeFile(at("late"), late);
  writeFile(at("short"), bytes.substr(0, bytes.size() - 1));

  EXPECT_TRUE(files.sameFileContents(at("a"), at("same")).value());
  EXPECT_FALSE(files.sameFileContents(at("a"), at("late")).value());
  EXPECT_FALSE(files.sameFileContents(at("a"), at("short")).value());
  EXPECT_EQ(files.sameFileContents(at("a"), at("missing")).error().code, ENOENT);
  fs::create_directory(at("folder"));
  EXPECT_EQ(files.sameFileContents(at("folder"), at("a")).error().code, EISDIR);
}

// An error names the call that failed and the item it failed on, so that a
// caller tells which of two files failed without reading the text: for a
// copy or a move the item copied or moved, inside a folder the very entry.
TEST_F(PosixFileSystemTest, ErrorsSayWhichCallFailedOnWhichItem) {
  writeFile(at("a"), "a");
  writeFile(at("b"), "b");
  fs::create_directory(at("folder"));
  writeFile(at("tree/a.pdf"), "a");
  ASSERT_EQ(::mkfifo(at("tree/pipe").c_str(), 0600), 0);
  using Operation = Error::Operation;
  struct Case {
    const char* what;
    Status status;
    Operation operation;
    fs::path path;
  };
  const auto failed = [](auto result) -> Status {
    if (result) return {};
    return result.error();
  };
  const std::string names[] = {"x"};
  const Case cases[] = {
      {"listing a missing folder", failed(files.directoryEntries(at("missing"))), Operation::list,
       at("missing")},
      {"looking at a missing item", failed(files.itemInfo(at("missing"))), Operation::stat,
       at("missing")},
      {"looking into a missing folder", failed(std::move(files.itemsIn(at("missing"), names)[0])),
       Operation::stat, at("missing/x")},
      {"reading a folder", failed(files.readFile(at("folder"), 100)), Operation::read,
       at("folder")},
      {"reading a pipe", failed(files.readFile(at("tree/pipe"), 100)), Operation::open,
       at("tree/pipe")},
      {"comparing with a missing second file",
       failed(files.sameFileContents(at("a"), at("missing"))), Operation::open, at("missing")},
      {"comparing a folder with a file", failed(files.sameFileContents(at("folder"), at("a"))),
       Operation::read, at("folder")},
      {"copying a folder that holds a pipe", files.copyItem(at("tree"), at("tree copy")),
       Operation::copy, at("tree/pipe")},
      {"copying into a missing folder", files.copyFileNoReplace(at("a"), at("missing/a")),
       Operation::copy, at("a")},
      {"making a folder under a file", files.createDirectories(at("a/below")),
       Operation::makeFolder, at("a/below")},
      {"writing over a file", files.writeNewFile(at("b"), "new", 0644), Operation::write, at("b")},
      {"moving onto a file", files.linkNoReplace(at("a"), at("b")), Operation::link, at("a")},
      {"renaming a missing item", files.replaceItem(at("missing"), at("b")), Operation::rename,
       at("missing")},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.status) << c.what;
    EXPECT_EQ(c.status.error().operation, c.operation) << c.what;
    EXPECT_EQ(c.status.error().path, c.path.native()) << c.what;
  }
}

TEST_F(PosixFileSystemTest, CreatesFoldersWithParentsAndRefusesAFileInTheWay) {
  EXPECT_TRUE(files.createDirectories(at("a/b c/d")));
  EXPECT_TRUE(fs::is_directory(at("a/b c/d")));
  EXPECT_TRUE(files.createDirectories(at("a/b c/d")));  // already there

  writeFile(at("plain"), "x");
  EXPECT_FALSE(files.createDirectories(at("plain")));
  EXPECT_FALSE(files.createDirectories(at("plain/below")));
  EXPECT_EQ(TestHome::readFile(at("plain")), "x");
}

// The two ways a file is copied: to a new name (copyItem), and as an unnamed
// file that is named once complete (copyFileNoReplace). Both keep the same.
struct FileCopy {
  const char* name;
  Status (FileSystem::*copy)(const fs::path&, const fs::path&);
};
const FileCopy fileCopies[] = {
    {"copyItem", &FileSystem::copyItem},
    {"copyFileNoReplace", &FileSystem::copyFileNoReplace},
};

TEST_F(PosixFileSystemTest, CopyKeepsBytesModeAndTimesOfAFile) {
  // Larger than one read buffer and not a multiple of a block.
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31) ^ (i >> 9));
  for (const FileCopy& way : fileCopies) {
    SCOPED_TRACE(way.name);
    const fs::path dir = at(way.name);
    std::vector<std::string> names;
    for (mode_t mode : {0640, 0755, 0400}) {
      SCOPED_TRACE(mode);
      const std::string from = "source-" + std::to_string(mode);
      const std::string to = "copy-" + std::to_string(mode);
      writeFile(dir / from, bytes, mode);
      setTimes(dir / from, 1234567890, 123456789);

      Status copied = (files.*way.copy)(dir / from, dir / to);
      ASSERT_TRUE(copied) << copied.error().description;
      EXPECT_EQ(TestHome::readFile(dir / to), bytes);
      EXPECT_EQ(modeOf(dir / to), S_IFREG | mode);
      EXPECT_EQ(mtimeOf(dir / to).tv_sec, 1234567890);
      EXPECT_EQ(mtimeOf(dir / to).tv_nsec, 123456789);
      names.insert(names.end(), {from, to});
    }
    writeFile(dir / "empty", "");
    ASSERT_TRUE((files.*way.copy)(dir / "empty", dir / "empty copy"));
    EXPECT_EQ(TestHome::readFile(dir / "empty copy"), "");
    names.insert(names.end(), {"empty", "empty copy"});
    // Nothing but the copies themselves.
    EXPECT_EQ(sorted(*files.directoryEntries(dir)), sorted(names));
  }
}

// A POSIX access control list as the kernel stores it in
// system.posix_acl_access: the owner rw-, user `uid` r--, the group r--, the
// mask r--, others ---.
std::string accessList(std::uint32_t uid) {
  struct Entry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  constexpr std::uint32_t none = 0xffffffff;
  const Entry entries[] = {
      {0x01, 6, none}, {0x02, 4, uid}, {0x04, 4, none}, {0x10, 4, none}, {0x20, 0, none}};
  std::string bytes(4, '\0');
  const std::uint32_t version = 2;
  std::memcpy(bytes.data(), &version, 4);
  for (const Entry& entry : entries) {
    char raw[8];
    std::memcpy(raw, &entry.tag, 2);
    std::memcpy(raw + 2, &entry.perm, 2);
    std::memcpy(raw + 4, &entry.id, 4);
    bytes.append(raw, 8);
  }
  return bytes;
}

// Sets an attribute; false when the file system refuses it (the caller skips).
bool setAttribute(const fs::path& path, const std::string& name, const std::string& value) {
  return ::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

std::optional<std::string> attributeOf(const fs::path& path, const std::string& name) {
  char value[4096];
  const ssize_t got = ::lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
  if (got < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(got));
}

TEST_F(PosixFileSystemTest, CopyKeepsExtendedAttributesAndAccessListsOnTheCopyItself) {
  const std::string tags = "red,tax";
  const std::string big(3000, 'x');  // beyond the first read's buffer
  writeFile(at("tagged.pdf"), "pdf", 0640);
  if (!setAttribute(at("tagged.pdf"), "user.xdg.tags", tags)) {
    GTEST_SKIP() << "no user attributes here";
  }
  ASSERT_TRUE(setAttribute(at("tagged.pdf"), "user.comment", big));
  const bool lists = setAttribute(at("tagged.pdf"), "system.posix_acl_access", accessList(4242));
  for (const FileCopy& way : fileCopies) {
    SCOPED_TRACE(way.name);
    const fs::path to = at(std::string(way.name) + ".pdf");
    ASSERT_TRUE((files.*way.copy)(at("tagged.pdf"), to));
    EXPECT_EQ(attributeOf(to, "user.xdg.tags"), tags);
    EXPECT_EQ(attributeOf(to, "user.comment"), big);
    if (lists) {
      EXPECT_EQ(attributeOf(to, "system.posix_acl_access"), accessList(4242));
    }
    EXPECT_EQ(modeOf(to) & 0777, 0640u);
    Result<std::vector<ExtendedAttribute>> read = files.extendedAttributes(to);
    ASSERT_TRUE(read);
    EXPECT_NE(std::find(read->begin(), read->end(), ExtendedAttribute{"user.xdg.tags", tags}),
              read->end());
  }
  EXPECT_TRUE(files.takeCopyNotes().empty());

  // A folder item: its own attributes, its default list, and its files'.
  writeFile(at("tree.pdf/page"), "page");
  ASSERT_TRUE(setAttribute(at("tree.pdf"), "user.origin", "scanner"));
  ASSERT_TRUE(setAttribute(at("tree.pdf/page"), "user.page", "1"));
  if (lists) {
    ASSERT_TRUE(setAttribute(at("tree.pdf"), "system.posix_acl_default", accessList(7)));
  }
  setTimes(at("tree.pdf"), 1500000000, 42);
  ASSERT_TRUE(files.copyItem(at("tree.pdf"), at("tree copy.pdf")));
  EXPECT_EQ(attributeOf(at("tree copy.pdf"), "user.origin"), "scanner");
  EXPECT_EQ(attributeOf(at("tree copy.pdf/page"), "user.page"), "1");
  if (lists) {
    EXPECT_EQ(attributeOf(at("tree copy.pdf"), "system.posix_acl_default"), accessList(7));
  }
  EXPECT_EQ(mtimeOf(at("tree copy.pdf")).tv_sec, 1500000000);
  EXPECT_EQ(mtimeOf(at("tree copy.pdf")).tv_nsec, 42);
}

TEST_F(PosixFileSystemTest, CopyDropsFileCapabilities) {
  writeFile(at("tool.pdf"), "pdf", 0755);
  // Version 2 capabilities, effective: CAP_NET_RAW permitted.
  const std::uint32_t raw[5] = {0x02000001, 1u << 13, 0, 0, 0};
  const std::string capabilities(reinterpret_cast<const char*>(raw), sizeof raw);
  if (!setAttribute(at("tool.pdf"), "security.capability", capabilities)) {
    GTEST_SKIP() << "file capabilities cannot be set here (root only)";
  }
  ASSERT_TRUE(setAttribute(at("tool.pdf"), "user.xdg.tags", "kept"));
  for (const FileCopy& way : fileCopies) {
    SCOPED_TRACE(way.name);
    const fs::path to = at(std::string(way.name) + " tool.pdf");
    ASSERT_TRUE((files.*way.copy)(at("tool.pdf"), to));
    EXPECT_EQ(attributeOf(to, "security.capability"), std::nullopt);
    EXPECT_EQ(attributeOf(to, "user.xdg.tags"), "kept");
  }
}

TEST_F(PosixFileSystemTest, CopyOfAFolderKeepsHardLinksLinksTimesAndHoles) {
  writeFile(at("item.pdf/a"), "shared");
  ASSERT_EQ(::link(at("item.pdf/a").c_str(), at("item.pdf/b").c_str()), 0);
  fs::create_directory(at("item.pdf/sub"));
  ASSERT_EQ(::link(at("item.pdf/a").c_str(), at("item.pdf/sub/c").c_str()), 0);
  fs::create_symlink("a", at("item.pdf/to a"));
  setTimes(at("item.pdf/to a"), 1400000000, 7);
  // 64 GiB of which a few bytes are data: a copy that fills the holes would
  // not fit here.
  constexpr off_t sparseSize = off_t{64} << 30;
  {
    const int fd = ::open(at("item.pdf/sparse").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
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
  EXPECT_EQ(a.st_nlink, 3u);
  struct stat original;
  ASSERT_EQ(::stat(at("item.pdf/a").c_str(), &original), 0);
  EXPECT_NE(a.st_ino, original.st_ino);  // a copy, not a link to the source
  EXPECT_EQ(TestHome::readFile(at("copy.pdf/b")), "shared");
  EXPECT_EQ(linkTarget(at("copy.pdf/to a")), "a");
  EXPECT_EQ(mtimeOf(at("copy.pdf/to a")).tv_sec, 1400000000);
  ASSERT_EQ(::stat(at("copy.pdf/sparse").c_str(), &sparse), 0);
  EXPECT_EQ(sparse.st_size, sparseSize);
  EXPECT_LT(sparse.st_blocks * 512, off_t{16} << 20);
  const int fd = ::open(at("copy.pdf/sparse").c_str(), O_RDONLY);
  char middle[6];
  ASSERT_EQ(::pread(fd, middle, 6, sparseSize / 2), 6);
  ::close(fd);
  EXPECT_EQ(std::string(middle, 6), "middle");

  // A single file keeps no link to names outside it.
  ASSERT_TRUE(files.copyItem(at("item.pdf/a"), at("alone")));
  EXPECT_EQ(fs::hard_link_count(at("alone")), 1u);
}

// The copies on each kind of file system here, from the same one (where a
// clone or an in-kernel copy may keep the holes or not) and from another:
// holes, attributes and access lists kept, or the list noted where the
// target refuses it; a clone counted as shared only where it is one.
TEST_F(PosixFileSystemTest, CopiesKeepHolesAndAttributesOnEveryFileSystemHere) {
  using Kind = testing::SmallDisk::Kind;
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
    std::optional<testing::SmallDisk> mounted;
    if (disk.kind) {
      mounted.emplace(*disk.kind, at(std::string(disk.name) + ".img"), mount);
    } else {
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
      EXPECT_LT(info.st_blocks * 512, off_t{4} << 20) << "the hole was filled";
      EXPECT_EQ(attributeOf(copy, "user.xdg.tags"), "blue");
      char ends[8];
      const int copyFd = ::open(copy.c_str(), O_RDONLY);
      ASSERT_EQ(::pread(copyFd, ends, 4, 0), 4);
      ASSERT_EQ(::pread(copyFd, ends + 4, 4, size - 4), 4);
      ::close(copyFd);
      EXPECT_EQ(std::string(ends, 8), "headtail");

      const fs::path across = mount / (std::string(way.name) + " home.pdf");
      ASSERT_TRUE((files.*way.copy)(at("home.pdf"), across));
      EXPECT_EQ(attributeOf(across, "user.xdg.tags"), "red");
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
    Result<FreeSpace> free = files.freeSpace(mount / "not yet made" / "deeper");
    ASSERT_TRUE(free);
    EXPECT_GT(free->availableBytes, 0u);
    struct stat mountInfo;
    ASSERT_EQ(::stat(mount.c_str(), &mountInfo), 0);
    EXPECT_EQ(free->device, static_cast<std::uint64_t>(mountInfo.st_dev));
  }
}

TEST_F(PosixFileSystemTest, CopyReadsFilesThatClaimToBeEmpty) {
  // Some file systems report a size of 0 and let the in-kernel copy find
  // nothing; the copy must still carry the bytes that reading gives.
  const fs::path reported = "/proc/version";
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
  writeFile(at("tool"), "#!/bin/sh\n", 06755);
  for (const FileCopy& way : fileCopies) {
    SCOPED_TRACE(way.name);
    const fs::path to = at(std::string("tool by ") + way.name);
    ASSERT_TRUE((files.*way.copy)(at("tool"), to));
    EXPECT_EQ(modeOf(to) & 07777, 0755u);
  }
}

TEST_F(PosixFileSystemTest, UnnamedCopyKeepsTheModeWhateverTheUmask) {
  // The file is made with its mode where the umask allows, else the mode is
  // set afterwards: either way it ends exact.
  const mode_t oldMask = ::umask(0);
  for (mode_t mask : {0, 022, 077}) {
    ::umask(mask);
    PosixFileSystem fresh;  // reads the umask at its first copy
    for (mode_t mode : {0777, 0644, 0600}) {
      SCOPED_TRACE(std::to_string(mask) + " " + std::to_string(mode));
      const fs::path from = at("source " + std::to_string(mode));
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
  EXPECT_EQ(linkTarget(at("copy/sub/to outside")), at("outside").native());
  EXPECT_EQ(sorted(*files.directoryEntries(at("copy"))),
            (std::vector<std::string>{"empty", "sub", "top.pdf"}));
}

TEST_F(PosixFileSystemTest, CopyRefusesAnExistingDestinationAndLeavesIt) {
  writeFile(at("new"), "new");
  writeFile(at("old"), "old");
  fs::create_directory(at("folder"));
  fs::create_symlink("new", at("link"));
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
  writeFile(at("tree/z.pdf"), "z");

  Status pipe = files.copyItem(at("tree/pipe"), at("pipe copy"));
  ASSERT_FALSE(pipe);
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

TEST_F(PosixFileSystemTest, LinkNoReplaceMovesIntoPlaceButNeverReplaces) {
  // The rename with its no-replace flag, and the way taken where a file
  // system refuses that flag, keep the same promise.
  struct Way {
    const char* name;
    std::function<Status(const fs::path&, const fs::path&)> link;
  };
  const Way ways[] = {
      {"rename flag",
       [&](const fs::path& a, const fs::path& b) { return files.linkNoReplace(a, b); }},
      {"fallback", linkNoReplaceWithoutRenameFlag},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    const fs::path dir = at(way.name);
    writeFile(dir / "temp", "new");
    writeFile(dir / "taken", "old");
    fs::create_symlink("temp", dir / "link temp");
    fs::create_directory(dir / "empty folder");
    writeFile(dir / "folder temp/inside", "i");
    writeFile(dir / "full/mine", "mine");

    Status refused = way.link(dir / "temp", dir / "taken");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EEXIST);
    EXPECT_EQ(TestHome::readFile(dir / "taken"), "old");
    EXPECT_EQ(TestHome::readFile(dir / "temp"), "new");
    EXPECT_EQ(way.link(dir / "temp", dir / "empty folder").error().code, EEXIST);
    EXPECT_EQ(way.link(dir / "folder temp", dir / "empty folder").error().code, EEXIST);
    EXPECT_EQ(way.link(dir / "folder temp", dir / "full").error().code, EEXIST);
    EXPECT_EQ(TestHome::readFile(dir / "full/mine"), "mine");

    ASSERT_TRUE(way.link(dir / "temp", dir / "free"));
    EXPECT_EQ(TestHome::readFile(dir / "free"), "new");
    EXPECT_FALSE(files.itemExists(dir / "temp"));
    ASSERT_TRUE(way.link(dir / "link temp", dir / "link"));
    EXPECT_EQ(linkTarget(dir / "link"), "temp");
    ASSERT_TRUE(way.link(dir / "folder temp", dir / "folder"));
    EXPECT_EQ(TestHome::readFile(dir / "folder/inside"), "i");
    EXPECT_FALSE(files.itemExists(dir / "folder temp"));
  }
}

TEST_F(PosixFileSystemTest, WriteNewFileSetsTheExactModeAndRefusesAnExistingFile) {
  const mode_t oldMask = ::umask(022);
  Status written = files.writeNewFile(at("index.plist"), "content", 0664);
  ::umask(oldMask);
  ASSERT_TRUE(written) << written.error().description;
  EXPECT_EQ(TestHome::readFile(at("index.plist")), "content");
  EXPECT_EQ(modeOf(at("index.plist")), S_IFREG | 0664);

  Status again = files.writeNewFile(at("index.plist"), "other", 0600);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, EEXIST);
  EXPECT_EQ(TestHome::readFile(at("index.plist")), "content");
}

// Small pieces, and large ones whose write-back starts while more follow.
TEST_F(PosixFileSystemTest, WriteNewFileWritesContentMadeInPieces) {
  const std::string large(std::size_t{5} << 20, 'x');
  const FileContent pieces([&](const FileContent::Put& put) {
    for (std::string_view piece :
         {std::string_view("<plist>"), std::string_view(), std::string_view(large),
          std::string_view("one"), std::string_view(large), std::string_view("</plist>")}) {
      if (!put(piece)) return;
    }
  });
  ASSERT_TRUE(files.writeNewFile(at("index.plist"), pieces, 0644));
  EXPECT_EQ(TestHome::readFile(at("index.plist")), "<plist>" + large + "one" + large + "</plist>");
}

// Content beyond its limit is never written: the write fails with EFBIG and
// leaves no file, and no file is said to hold it.
TEST_F(PosixFileSystemTest, ContentBeyondItsLimitIsNeitherWrittenNorHeld) {
  const std::string text = "<plist>" + std::string(std::size_t{1} << 20, 'x') + "</plist>";
  struct Case {
    std::uintmax_t limit;
    bool fits;
  };
  for (const Case& c : {Case{text.size(), true}, Case{text.size() - 1, false}}) {
    SCOPED_TRACE(c.limit);
    fs::remove(at("index.plist"));
    FileContent pieces([&](const FileContent::Put& put) {
      (void)(put(std::string_view(text).substr(0, 7)) && put(std::string_view(text).substr(7)));
    });
    pieces.limitedTo(c.limit);
    const Status written = files.writeNewFile(at("index.plist"), pieces, 0644);
    EXPECT_EQ(written.ok(), c.fits);
    if (c.fits) continue;
    EXPECT_EQ(written.error().code, EFBIG);
    EXPECT_FALSE(files.itemExists(at("index.plist")));
    writeFile(at("index.plist"), text.substr(0, 7));
    const Result<bool> held = files.holdsExactly(at("index.plist"), pieces);
    ASSERT_TRUE(held.ok());
    EXPECT_FALSE(*held);
  }
}

TEST_F(PosixFileSystemTest, ReplaceItemRenamesOverTheOldFile) {
  writeFile(at("old"), "old");
  writeFile(at("new"), "new");
  ASSERT_TRUE(files.replaceItem(at("new"), at("old")));
  EXPECT_EQ(TestHome::readFile(at("old")), "new");
  EXPECT_FALSE(files.itemExists(at("new")));
  EXPECT_FALSE(files.replaceItem(at("missing"), at("old")));
}

TEST_F(PosixFileSystemTest, PermissionBitsFollowLinks) {
  writeFile(at("file"), "x", 0640);
  fs::create_symlink("file", at("link"));
  fs::create_symlink("missing", at("dangling"));
  EXPECT_EQ(files.permissionBits(at("file")), 0640u);
  EXPECT_EQ(files.permissionBits(at("link")), 0640u);
  EXPECT_EQ(files.permissionBits(at("dangling")), std::nullopt);
  EXPECT_EQ(files.permissionBits(at("missing")), std::nullopt);
}

// Each look answers as it says for links: the link itself with its text
// only when asked, or what it leads to; the helpers answer from those.
TEST_F(PosixFileSystemTest, EachLookTellsTheModeAndALinksTextAsAsked) {
  writeFile(at("file"), "12345", 0640);
  fs::create_symlink("file", at("link"));
  fs::create_symlink("missing", at("dangling"));

  struct Case {
    const char* name;
    Look look;
    std::optional<ItemKind> kind;  // none: absent
    mode_t mode;
    const char* linkTarget;
  };
  const Case cases[] = {
      {"file", Look::item, ItemKind::file, 0640, ""},
      {"file", Look::withLinkTarget, ItemKind::file, 0640, ""},
      {"link", Look::item, ItemKind::link, 0777, ""},
      {"link", Look::forPresence, ItemKind::link, 0777, ""},
      {"link", Look::withLinkTarget, ItemKind::link, 0777, "file"},
      {"link", Look::throughLinks, ItemKind::file, 0640, ""},
      {"dangling", Look::withLinkTarget, ItemKind::link, 0777, "missing"},
      {"dangling", Look::throughLinks, std::nullopt, 0, ""},
      {"missing", Look::item, std::nullopt, 0, ""},
      {"missing", Look::forPresence, std::nullopt, 0, ""},
  };
  for (const Case& c : cases) {
    const std::string label = joined(c.name, ' ', static_cast<int>(c.look));
    Result<ItemInfo> info = files.lookAt(at(c.name), c.look);
    if (!c.kind) {
      ASSERT_FALSE(info) << label;
      EXPECT_TRUE(isAbsent(info.error())) << label;
      continue;
    }
    ASSERT_TRUE(info) << label;
    EXPECT_EQ(info->kind, *c.kind) << label;
    EXPECT_EQ(info->mode, c.mode) << label;
    EXPECT_EQ(info->linkTarget ? *info->linkTarget : "", c.linkTarget) << label;
  }
  EXPECT_EQ(files.symbolicLinkTarget(at("dangling")), std::optional<std::string>("missing"));
  EXPECT_EQ(files.symbolicLinkTarget(at("file")), std::nullopt);
  EXPECT_EQ(files.symbolicLinkTarget(at("missing")), std::nullopt);
  EXPECT_EQ(files.fileSize(at("link")), std::optional<std::uintmax_t>(5));
  EXPECT_EQ(files.fileSize(at("dangling")), std::nullopt);
  EXPECT_EQ(files.fileSize(at(".")), std::nullopt);
}

TEST_F(PosixFileSystemTest, RemoveItemRemovesLinksAndTreesButNothingBeyondALink) {
  writeFile(at("outside/keep"), "keep");
  writeFile(at("tree/a/b/file"), "x");
  fs::create_symlink(at("outside"), at("tree/a/to outside"));
  fs::create_symlink(at("outside"), at("link"));

  ASSERT_TRUE(files.removeItem(at("link")));
  ASSERT_TRUE(files.removeItem(at("tree")));
  EXPECT_FALSE(files.itemExists(at("tree")));
  EXPECT_FALSE(files.itemExists(at("link")));
  EXPECT_EQ(TestHome::readFile(at("outside/keep")), "keep");
  EXPECT_EQ(files.removeItem(at("tree")).error().code, ENOENT);
}

TEST_F(PosixFileSystemTest, SyncsTheFileSystemOfAFileOrAFolder) {
  writeFile(at("file"), "x");
  EXPECT_TRUE(files.syncFileSystem(at("file")));
  EXPECT_TRUE(files.syncFileSystem(home.home()));
  EXPECT_FALSE(files.syncFileSystem(at("missing/below/file")));
}

TEST_F(PosixFileSystemTest, HomeIsAnAbsoluteHomeVariableElseThePasswordEntry) {
  {
    ScopedEnvironment env("HOME", "/some/where");
    EXPECT_EQ(files.homeDirectory(), fs::path("/some/where"));
  }
  fs::path fromPasswords;
  {
    ScopedEnvironment env("HOME", nullptr);
    fromPasswords = files.homeDirectory();
  }
  EXPECT_TRUE(fromPasswords.is_absolute()) << fromPasswords;
  ScopedEnvironment env("HOME", "relative/home");
  EXPECT_EQ(files.homeDirectory(), fromPasswords);
}

// A private folder of a run that "died": what a killed run leaves.
fs::path abandonedFolder(const fs::path& parent, const std::string& name, bool marked) {
  const fs::path folder = parent / name;
  fs::create_directory(folder);
  EXPECT_EQ(::chmod(folder.c_str(), 0700), 0);
  if (marked) TestHome::writeFile(folder / ".tarvo-migration-run", "");
  TestHome::writeFile(folder / "0123-UUID.plist", "all of the user's preferences");
  return folder;
}

TEST_F(PosixFileSystemTest, PrivateFolderIsMadeWithMkdtempHeldAndRemovedWithItsContents) {
  const fs::path parent = at("tmp");
  fs::create_directory(parent);
  ScopedEnvironment env("TMPDIR", parent.c_str());
  const mode_t oldMask = ::umask(0277);  // would leave the owner without write or search
  Result<std::unique_ptr<PrivateFolder>> made = files.makePrivateFolder();
  ::umask(oldMask);
  ASSERT_TRUE(made) << made.error().description;
  const fs::path folder = (*made)->path();
  EXPECT_EQ(folder.parent_path(), parent);
  EXPECT_TRUE(folder.filename().native().starts_with("tarvo-migration-")) << folder;
  EXPECT_EQ(folder.filename().native().size(), std::string("tarvo-migration-XXXXXX").size());
  EXPECT_EQ(modeOf(folder), S_IFDIR | 0700);
  EXPECT_TRUE((*made)->stillInPlace());

  // Two runs at once get two folders.
  Result<std::unique_ptr<PrivateFolder>> second = files.makePrivateFolder();
  ASSERT_TRUE(second);
  EXPECT_NE((*second)->path(), folder);
  // ... and neither removes the other's: the first is held.
  EXPECT_TRUE(fs::exists(folder));

  writeFile(folder / "export.plist", "preferences", 0600);
  made->reset();
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists((*second)->path()));

  // Moved away and another put in its place: no longer in place.
  const fs::path moved = (*second)->path();
  fs::rename(moved, parent / "elsewhere");
  fs::create_directory(moved);
  EXPECT_FALSE((*second)->stillInPlace());
  writeFile(parent / "elsewhere" / "export.plist", "preferences", 0600);
  second->reset();
  // What was in it goes wherever it went; the stranger's folder stays.
  EXPECT_FALSE(fs::exists(parent / "elsewhere" / "export.plist"));
  EXPECT_TRUE(fs::is_directory(moved));
}

TEST_F(PosixFileSystemTest, PrivateFolderIsRefusedInATemporaryFolderThatOthersCanChange) {
  const fs::path parent = at("shared");
  fs::create_directory(parent);
  ScopedEnvironment env("TMPDIR", parent.c_str());
  struct Case {
    mode_t mode;
    bool accepted;
  };
  const Case cases[] = {{0700, true},  {0755, true},  {01777, true},
                        {0777, false}, {0770, false}, {0722, false}};
  for (const Case& c : cases) {
    ASSERT_EQ(::chmod(parent.c_str(), c.mode), 0);
    Result<std::unique_ptr<PrivateFolder>> made = files.makePrivateFolder();
    EXPECT_EQ(made.ok(), c.accepted) << std::oct << c.mode;
    if (!made) {
      EXPECT_NE(made.error().description.find(parent.native()), std::string::npos);
      EXPECT_NE(made.error().description.find("other users"), std::string::npos);
    }
  }
  ASSERT_EQ(::chmod(parent.c_str(), 0755), 0);
  if (::getuid() == 0) {
    ASSERT_EQ(::chown(parent.c_str(), 4242, 4242), 0);
    Result<std::unique_ptr<PrivateFolder>> made = files.makePrivateFolder();
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().description.find("belongs to another user"), std::string::npos);
  }
  writeFile(at("file"), "x");
  ScopedEnvironment file("TMPDIR", at("file").c_str());
  EXPECT_FALSE(files.makePrivateFolder());
}

TEST_F(PosixFileSystemTest, PrivateFolderRemovesOnlyWhatDeadRunsLeft) {
  const fs::path parent = at("tmp");
  fs::create_directory(parent);
  ScopedEnvironment env("TMPDIR", parent.c_str());
  const fs::path dead = abandonedFolder(parent, "tarvo-migration-Dead01", true);
  const fs::path emptyDead = parent / "tarvo-migration-Empty1";
  fs::create_directory(emptyDead);
  ASSERT_EQ(::chmod(emptyDead.c_str(), 0700), 0);
  // Named like one, but not made by a run: no mark, other modes, a link.
  const fs::path users = abandonedFolder(parent, "tarvo-migration-Users1", false);
  const fs::path open = abandonedFolder(parent, "tarvo-migration-Open01", true);
  ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
  const fs::path longer = abandonedFolder(parent, "tarvo-migration-TooLong1", true);
  fs::create_directory(at("real"));
  ASSERT_EQ(::chmod(at("real").c_str(), 0700), 0);
  TestHome::writeFile(at("real") / ".tarvo-migration-run", "");
  fs::create_directory_symlink(at("real"), parent / "tarvo-migration-Link01");
  // A living run's folder.
  Result<std::unique_ptr<PrivateFolder>> living = files.makePrivateFolder();
  ASSERT_TRUE(living);
  TestHome::writeFile((*living)->path() / "export.plist", "in use");

  Result<std::unique_ptr<PrivateFolder>> next = files.makePrivateFolder();
  ASSERT_TRUE(next) << next.error().description;
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(emptyDead));
  for (const fs::path& kept : {users, open, longer}) {
    EXPECT_EQ(TestHome::readFile(kept / "0123-UUID.plist"), "all of the user's preferences")
        << kept;
  }
  EXPECT_TRUE(fs::is_symlink(parent / "tarvo-migration-Link01"));
  EXPECT_TRUE(fs::exists(at("real") / ".tarvo-migration-run"));
  EXPECT_EQ(TestHome::readFile((*living)->path() / "export.plist"), "in use");
}

TEST_F(PosixFileSystemTest, OnlyRegularFilesAreOpenedForReading) {
  // A writer of a pipe waits until someone opens it for reading: if the
  // reader only looks, the writer goes on waiting.
  const fs::path pipe = at("index.plist");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::create_symlink(pipe, at("link.plist"));
  std::atomic<bool> writerOpened{false};
  std::thread writer([&] {
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);  // blocks until a reader opens
    writerOpened = true;
    if (fd >= 0) ::close(fd);
  });
  for (const char* name : {"index.plist", "link.plist"}) {
    Result<std::string> read = files.readFile(at(name), 1 << 20);
    ASSERT_FALSE(read) << name;
    EXPECT_EQ(read.error().code, EINVAL) << name;
    EXPECT_NE(read.error().description.find(" is not a regular file"), std::string::npos);
    EXPECT_FALSE(files.holdsExactly(at(name), "x"));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(writerOpened) << "the pipe was opened for reading";
  // Let the writer go.
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer.join();
  if (reader >= 0) ::close(reader);

  // A device, or a link to one: refused, nothing read, no wait.
  fs::create_symlink("/dev/zero", at("zero.plist"));
  for (const char* device : {"/dev/zero", "/dev/ptmx"}) {
    EXPECT_EQ(files.readFile(device, 1 << 20).error().code, EINVAL) << device;
  }
  EXPECT_EQ(files.readFile(at("zero.plist"), 1 << 20).error().code, EINVAL);
  // A link to a regular file reads that file.
  writeFile(at("real.plist"), "bytes");
  fs::create_symlink(at("real.plist"), at("to-real.plist"));
  EXPECT_EQ(files.readFile(at("to-real.plist"), 1 << 20).value(), "bytes");
}

TEST_F(PosixFileSystemTest, ReplacesOnlyTheVersionThatWasRead) {
  writeFile(at("index"), "as read");
  const ItemInfo read = files.fileInfo(at("index")).value();
  writeFile(at("new"), "merged");
  ASSERT_TRUE(files.replaceItemIfUnchanged(at("new"), at("index"), read));
  EXPECT_EQ(TestHome::readFile(at("index")), "merged");

  // Changed in place (another size), replaced by another file, gone: refused,
  // and the temporary stays for its owner to remove.
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"appended", [&] { writeFile(at("index"), "as read, and more"); }},
      {"replaced",
       [&] {
         writeFile(at("other"), "as read");
         fs::rename(at("other"), at("index"));
       }},
      {"removed", [&] { fs::remove(at("index")); }},
  };
  for (const Case& c : cases) {
    writeFile(at("index"), "as read");
    const ItemInfo before = files.fileInfo(at("index")).value();
    c.change();
    writeFile(at("new"), "merged");
    const Status replaced = files.replaceItemIfUnchanged(at("new"), at("index"), before);
    ASSERT_FALSE(replaced) << c.what;
    EXPECT_EQ(replaced.error().code, ESTALE) << c.what;
    EXPECT_TRUE(fs::exists(at("new"))) << c.what;
    EXPECT_NE(TestHome::readFile(fs::exists(at("index")) ? at("index") : at("new")), "") << c.what;
  }

  // A writer that holds the file's lock is waited for, and its change counts.
  writeFile(at("index"), "as read");
  const ItemInfo before = files.fileInfo(at("index")).value();
  const int held = ::open(at("index").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    writeFile(at("written"), "as read, and the writer's entry");
    fs::rename(at("written"), at("index"));
    ::close(held);  // and with it the lock
  });
  writeFile(at("new"), "merged");
  const Status replaced = files.replaceItemIfUnchanged(at("new"), at("index"), before);
  writer.join();
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().code, ESTALE);
  EXPECT_EQ(TestHome::readFile(at("index")), "as read, and the writer's entry");
}

}  // namespace
}  // namespace tarvo
