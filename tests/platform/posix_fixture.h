// What the tests of the real file system share: a home, the file system,
// and small helpers on real folders.
#pragma once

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
#include "platform/posix_file_system.h"
#include "tests/support/small_disk.h"
#include "tests/support/test_home.h"

namespace tarvo::posix_test {

namespace fs = std::filesystem;
using tarvo::testing::TestHome;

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

inline mode_t modeOf(const fs::path& path) {
  struct stat info;
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode;
}

inline struct timespec mtimeOf(const fs::path& path) {
  struct stat info;
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mtim;
}

inline void setTimes(const fs::path& path, time_t seconds, long nanoseconds) {
  const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

inline void writeFile(const fs::path& path, const std::string& bytes, mode_t mode = 0644) {
  TestHome::writeFile(path, bytes);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

inline std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string linkTarget(const fs::path& path) { return fs::read_symlink(path).native(); }

class PosixFileSystemTest : public ::testing::Test {
 protected:
  fs::path at(const std::string& name) const { return home.home() / name; }

  TestHome home;
  PosixFileSystem files;
};

// A POSIX access control list as the kernel stores it in
// system.posix_acl_access: the owner rw-, user `uid` r--, the group r--, the
// mask r--, others ---.
inline std::string accessList(std::uint32_t uid) {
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
inline bool setAttribute(const fs::path& path, const std::string& name, const std::string& value) {
  return ::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

inline std::optional<std::string> attributeOf(const fs::path& path, const std::string& name) {
  char value[4096];
  const ssize_t got = ::lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
  if (got < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(got));
}

// The two ways a file is copied: to a new name (copyItem), and as an unnamed
// file that is named once complete (copyFileNoReplace). Both keep the same.
struct FileCopy {
  const char* name;
  Status (FileSystem::*copy)(const fs::path&, const fs::path&);
};
inline const FileCopy fileCopies[] = {
    {"copyItem", &FileSystem::copyItem},
    {"copyFileNoReplace", &FileSystem::copyFileNoReplace},
};

}  // namespace tarvo::posix_test
