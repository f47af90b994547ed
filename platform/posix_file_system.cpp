#include "platform/posix_file_system.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "platform/file_system_texts.h"
#include "platform/posix_descriptors.h"

namespace tarvo {

namespace fs = std::filesystem;
using namespace posix;

namespace {

using namespace fileSystemTexts;

using Operation = Error::Operation;

constexpr std::string_view freeSpaceFailedText = "Couldn't tell the free space at {}";

std::string passwordDatabaseHome() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  for (;;) {
    struct passwd entry;
    struct passwd* found = nullptr;
    int err = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (err == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (err != 0 || found == nullptr || found->pw_dir == nullptr) return {};
    return found->pw_dir;
  }
}

}  // namespace

namespace {

// The process's umask as /proc/self/status shows it (Linux 4.7 and later):
// reading it there leaves it alone, where umask() would change it for a
// moment under every other thread. None when it cannot be read.
std::optional<mode_t> umaskOfProcess() {
  Descriptor fd(openAt(AT_FDCWD, "/proc/self/status", O_RDONLY));
  if (!fd.valid()) return std::nullopt;
  char text[4096];
  std::size_t have = 0;
  while (have < sizeof text - 1) {
    const ssize_t got = ::read(fd.get(), text + have, sizeof text - 1 - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  text[have] = '\0';
  const char* line = std::strstr(text, "\nUmask:");
  if (line == nullptr) return std::nullopt;
  char* end = nullptr;
  const unsigned long mask = std::strtoul(line + 7, &end, 8);
  if (end == line + 7 || mask > 0777) return std::nullopt;
  return static_cast<mode_t>(mask);
}

}  // namespace

std::optional<mode_t> PosixFileSystem::umask() {
  if (!umaskRead_) {
    umask_ = umaskOfProcess();
    umaskRead_ = true;
  }
  return umask_;
}

fs::path PosixFileSystem::homeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  return passwordDatabaseHome();
}

namespace posix {

ItemInfo itemInfoOf(const struct stat& info) {
  ItemInfo item;
  item.kind = S_ISREG(info.st_mode)   ? ItemKind::file
              : S_ISDIR(info.st_mode) ? ItemKind::folder
              : S_ISLNK(info.st_mode) ? ItemKind::link
                                      : ItemKind::other;
  item.size = static_cast<std::uintmax_t>(info.st_size);
  item.modifiedNanoseconds =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  item.device = static_cast<std::uint64_t>(info.st_dev);
  item.inode = static_cast<std::uint64_t>(info.st_ino);
  item.allocatedBytes = static_cast<std::uintmax_t>(info.st_blocks) * 512;
  item.mode = info.st_mode & 07777;
  return item;
}

}  // namespace posix

namespace {

// The text of the symbolic link at `path`, whose lstat is `info`; empty when
// it cannot be read.
std::string linkText(const fs::path& path, const struct stat& info) {
  // st_size is the link's length on most file systems but may be 0 (some
  // report none): grow the buffer until the whole text fits.
  std::string target(info.st_size > 0 ? static_cast<std::size_t>(info.st_size) + 1 : 256, '\0');
  for (;;) {
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    if (target.size() > (1u << 20)) return {};  // no sane link is this long
    target.resize(target.size() * 2);
  }
}

}  // namespace

Result<ItemInfo> PosixFileSystem::lookAt(const fs::path& path, Look look) {
  struct stat info;
  const int looked =
      look == Look::throughLinks ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (looked != 0) {
    const int err = errno;
    if (look == Look::forPresence && err == ENOENT) return Error{{}, err, Operation::stat};
    return failure(lookFailedText, path, Operation::stat, err);
  }
  ItemInfo item = itemInfoOf(info);
  if (look == Look::withLinkTarget && item.kind == ItemKind::link) {
    std::string text = linkText(path, info);
    if (!text.empty()) item.linkTarget = LinkText(std::move(text));
  }
  return item;
}

std::vector<Result<ItemInfo>> PosixFileSystem::itemsIn(const fs::path& folder,
                                                       std::span<const std::string> names) {
  // The folder is opened once and every name looked at from there: no path
  // to make, and no path to walk for each name.
  Descriptor dir(openAt(AT_FDCWD, folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY));
  if (!dir.valid()) {
    const int err = errno;
    std::vector<Result<ItemInfo>> infos;
    infos.reserve(names.size());
    const Named shownFolder = itemNamed(folder);
    for (const std::string& name : names) {
      infos.push_back(failure(lookFailedText, entryIn(shownFolder, name), Operation::stat, err));
    }
    return infos;
  }
  std::vector<std::optional<Result<ItemInfo>>> found(names.size());
  // A name that is simply absent (the usual answer on a first run) gets an
  // error without a text: no path is made for it.
  const auto look = [&](std::size_t first, std::size_t end) {
    for (std::size_t i = first; i < end; ++i) {
      struct stat info;
      if (::fstatat(dir.get(), names[i].c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        found[i].emplace(itemInfoOf(info));
      } else if (const int err = errno; err == ENOENT) {
        found[i].emplace(Error{{}, err, Operation::stat});
      } else {
        found[i].emplace(
            failure(lookFailedText, entryIn(itemNamed(folder), names[i]), Operation::stat, err));
      }
    }
  };
  // Below this many, threads cost more than the looks they share.
  constexpr std::size_t perThread = 1024;
  constexpr std::size_t maxThreads = 4;
  const std::size_t threads = std::clamp<std::size_t>(names.size() / perThread, 1, maxThreads);
  const std::size_t share = (names.size() + threads - 1) / std::max<std::size_t>(threads, 1);
  // Memory that runs out in a worker is handed back to this thread, which
  // throws it once every worker has been joined: never std::terminate.
  std::vector<char> ranOut(maxThreads, 0);
  std::vector<std::thread> workers;
  workers.reserve(maxThreads);
  struct JoinAll {
    std::vector<std::thread>& workers;
    ~JoinAll() {
      for (std::thread& worker : workers) {
        if (worker.joinable()) worker.join();
      }
    }
  } joinAll{workers};
  try {
    for (std::size_t first = share; first < names.size(); first += share) {
      char& failed = ranOut[workers.size()];
      workers.emplace_back([&look, &failed, first, end = std::min(names.size(), first + share)] {
        try {
          look(first, end);
        } catch (const std::bad_alloc&) {
          failed = 1;
        }
      });
    }
  } catch (const std::system_error&) {
    // No more threads to be had: this one does what is left below.
  }
  const std::size_t covered = std::min(names.size(), share * (workers.size() + 1));
  look(0, std::min(names.size(), share));
  if (covered < names.size()) look(covered, names.size());
  for (std::thread& worker : workers) worker.join();
  if (std::find(ranOut.begin(), ranOut.end(), 1) != ranOut.end()) throw std::bad_alloc();
  std::vector<Result<ItemInfo>> infos;
  infos.reserve(names.size());
  for (std::optional<Result<ItemInfo>>& info : found) infos.push_back(std::move(*info));
  return infos;
}

Result<std::vector<std::string>> PosixFileSystem::directoryEntries(const fs::path& folder) {
  Descriptor fd(openAt(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY));
  if (!fd.valid()) return failure(listFailedText, folder, Operation::list, errno);
  return namesIn(fd.get(), itemNamed(folder));
}

namespace {

// The free space of the file system that holds `path`, or the nearest
// folder above it that exists.
Result<FreeSpace> freeSpaceAt(const fs::path& path) {
  const fs::path at = nearestExisting(path);
  struct statvfs space;
  struct stat info;
  if (::statvfs(at.c_str(), &space) != 0 || ::stat(at.c_str(), &info) != 0) {
    return failure(freeSpaceFailedText, at, Operation::stat, errno);
  }
  return FreeSpace{static_cast<std::uintmax_t>(space.f_bavail) * space.f_frsize,
                   static_cast<std::uint64_t>(info.st_dev)};
}

}  // namespace

Result<VolumeInfo> PosixFileSystem::volumeOf(const fs::path& folder, const VolumeQuestions& asked) {
  VolumeInfo volume;
  if (asked.freeSpace) {
    Result<FreeSpace> free = freeSpaceAt(folder);
    if (!free) return free.error();
    volume.freeSpace = *free;
  }
  if (asked.copyOf != nullptr) volume.copiesShareBlocks = cloneWorks(*asked.copyOf, folder);
  return volume;
}

// A hold's folders, open in the file system's list until it goes.
class PosixFileSystem::PosixFolderHold : public FolderHold {
 public:
  explicit PosixFolderHold(PosixFileSystem& files) : files_(files) {}
  ~PosixFolderHold() override {
    const std::lock_guard lock(files_.heldMutex_);
    for (const int fd : held_) {
      std::erase_if(files_.held_, [&](const HeldFolder& folder) { return folder.fd == fd; });
      (void)::close(fd);  // a folder opened only to be found in
    }
  }
  PosixFolderHold(const PosixFolderHold&) = delete;
  PosixFolderHold& operator=(const PosixFolderHold&) = delete;

  void add(const std::string& text) {
    // Named as the copies name it: without a separator at its end.
    std::string_view folder = text;
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    const int fd = openAt(AT_FDCWD, text.empty() ? "." : text.c_str(), O_PATH | O_DIRECTORY);
    if (fd < 0) return;  // walked by its path, as without a hold
    held_.push_back(fd);
    const std::lock_guard lock(files_.heldMutex_);
    files_.held_.push_back(HeldFolder{std::string(folder), fd});
  }

 private:
  PosixFileSystem& files_;
  std::vector<int> held_;
};

std::unique_ptr<FolderHold> PosixFileSystem::holdFolders(std::span<const fs::path> folders) {
  auto hold = std::make_unique<PosixFolderHold>(*this);
  for (const fs::path& folder : folders) hold->add(folder.native());
  return hold;
}

const PosixFileSystem::HeldFolder* PosixFileSystem::findHeld(std::string_view text) const {
  const auto found = std::find_if(held_.begin(), held_.end(),
                                  [&](const HeldFolder& folder) { return folder.text == text; });
  return found == held_.end() ? nullptr : &*found;
}

int PosixFileSystem::heldFolder(std::string_view text) const {
  const std::lock_guard lock(heldMutex_);
  const HeldFolder* folder = findHeld(text);
  return folder != nullptr ? folder->fd : -1;
}

Descriptor PosixFileSystem::openHeldFolder(std::string_view text, int flags) const {
  const std::lock_guard lock(heldMutex_);
  if (const HeldFolder* folder = findHeld(text)) return Descriptor(openAt(folder->fd, ".", flags));
  errno = 0;
  return Descriptor();
}

PosixFileSystem::Place PosixFileSystem::placeOf(const std::string& path) const {
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash + 1 < path.size()) {
    const int folder = heldFolder(std::string_view(path).substr(0, slash == 0 ? 1 : slash));
    if (folder >= 0) return {folder, path.c_str() + slash + 1};
  }
  return {AT_FDCWD, path.c_str()};
}

}  // namespace tarvo
