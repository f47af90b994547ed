// Reading and comparing files on the real file system.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/platform/posix_fixture.h"

namespace tarvo::posix_test {
namespace {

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

}  // namespace
}  // namespace tarvo::posix_test
