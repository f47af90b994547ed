// What the parts of PosixFileSystem share (posix_file_system.cpp and the
// posix_*.cpp beside it, one job each): descriptors that close themselves,
// the names that errors show, listing and removing through descriptors, and
// extended attributes through a descriptor or a link's name. Internal to
// platform/.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/text.h"
#include "platform/file_system.h"

namespace tarvo::posix {

inline constexpr std::string_view attributesFailedText =
    "Couldn't read the extended attributes of {}";
// Where a descriptor is reached as a path, for the calls that take only paths.
inline constexpr const char* descriptorsFolder = "/proc/self/fd";

// Far deeper than any real Library, shallow enough that a descriptor per
// level never runs out.
inline constexpr int maxFolderDepth = 256;

// An item as a failed call's error names it: its path as given (Error::path)
// and as the texts show it: escaped (shownPath), unless `escaped` is false.
// The shown text is made only when a text needs it: most copies never fail.
// The path is held as its text: one is made for every copy, and a path
// object would split it into components that no copy looks at.
struct Named {
  std::string path;
  bool escaped = true;
  std::string shown() const;
};

Named itemNamed(const std::filesystem::path& path);
// `name` inside the folder `folder`.
Named entryIn(const Named& folder, const std::string& name);
// The error of a failed `operation` on `item`: `text` with the item's shown
// path in its slot, then the system's cause.
Error failure(std::string_view text, const Named& item, Error::Operation operation, int err);
Error failure(std::string_view text, const std::filesystem::path& path, Error::Operation operation,
              int err);

// Owns a file descriptor.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports close's answer: for a written file it is the last
  // chance to hear of a failed write.
  int close() {
    int fd = std::exchange(fd_, -1);
    if (fd < 0) return 0;
    return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
  }
  void reset() { (void)close(); }  // nothing left to report to on this path
  // Hands the descriptor over; it is no longer closed here.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// openat, tried again when interrupted, always with O_CLOEXEC.
int openAt(int dir, const char* name, int flags, mode_t mode = 0);
// The names in an open folder, without "." and "..", in listing order. The
// descriptor stays open and usable by the caller. `item` names the folder in
// an error.
Result<std::vector<std::string>> namesIn(int folder, const Named& item);
// Removes `name` in `dir`, a folder with everything in it, through
// descriptors so that a link swapped in for a folder is removed, not entered.
// Returns 0 or the first errno met; goes on past failures to remove what it can.
int removeTreeAt(int dir, const char* name, int depth);
// Flushes a folder so that a name just made or changed in it is durable.
// 0 or an errno.
int fsyncFolder(const std::filesystem::path& folder);
// The same for a folder open as `fd`.
int fsyncOpenFolder(int fd);
bool sameItem(const struct stat& a, const struct stat& b);
// The status of an item as the file-system interface tells it.
ItemInfo itemInfoOf(const struct stat& info);
// Opens a regular file for reading (links followed), never anything else;
// `info` receives its status.
Status openRegularFile(const std::filesystem::path& path, Descriptor& fd, struct stat& info);
// `path`, or the nearest folder above it that exists.
std::filesystem::path nearestExisting(const std::filesystem::path& path);

// Whether a clone of the regular file `file` can be made in `folder` (tried
// on an unnamed file, which leaves nothing behind).
bool cloneWorks(const std::filesystem::path& file, const std::filesystem::path& folder);

// Where the extended attributes of an item are read or set: through its
// open descriptor (a file, a folder), or, for a symbolic link, which cannot
// be opened, by its name in an open folder (the link itself, never followed).
class AttributeSide {
 public:
  static AttributeSide ofDescriptor(int fd) { return AttributeSide(fd, {}); }
  static AttributeSide ofEntry(int dir, const std::string& name) {
    return AttributeSide(-1,
                         dir == AT_FDCWD ? name : joined(descriptorsFolder, '/', dir, '/', name));
  }

  ssize_t list(char* names, std::size_t size) const {
    return fd_ >= 0 ? ::flistxattr(fd_, names, size) : ::llistxattr(path_.c_str(), names, size);
  }
  ssize_t get(const char* name, char* value, std::size_t size) const {
    return fd_ >= 0 ? ::fgetxattr(fd_, name, value, size)
                    : ::lgetxattr(path_.c_str(), name, value, size);
  }
  int set(const std::string& name, const std::string& value) const {
    const int done = fd_ >= 0
                         ? ::fsetxattr(fd_, name.c_str(), value.data(), value.size(), 0)
                         : ::lsetxattr(path_.c_str(), name.c_str(), value.data(), value.size(), 0);
    return done == 0 ? 0 : errno;
  }

 private:
  AttributeSide(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

// Whether the file system has no extended attributes at all, or none for
// this kind of item.
bool noAttributesHere(int err);
// Appends the extended attributes of `side` to `out`; 0 or an errno. A file
// system without them has none.
int readAttributes(const AttributeSide& side, std::vector<ExtendedAttribute>& out);

}  // namespace tarvo::posix
