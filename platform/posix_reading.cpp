// PosixFileSystem: reading files whole or mapped, and comparing them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "platform/file_system_texts.h"
#include "platform/mapped_file.h"
#include "platform/posix_descriptors.h"
#include "platform/posix_file_system.h"

namespace tarvo {

namespace fs = std::filesystem;
using namespace posix;

namespace posix {

using namespace fileSystemTexts;
using Operation = Error::Operation;

// Opens a regular file for reading (links followed); `info` receives its
// status. The item is first only located (O_PATH, which opens nothing: no
// device driver is asked, no pipe waited on) and judged by what was located;
// only a regular file is then opened for reading, through that very
// location, so that nothing can be swapped in between.
Status openRegularFile(const fs::path& path, Descriptor& fd, struct stat& info) {
  Descriptor located(openAt(AT_FDCWD, path.c_str(), O_PATH));
  if (!located.valid()) return failure(openFailedText, path, Operation::open, errno);
  if (::fstat(located.get(), &info) != 0) {
    return failure(readFailedText, path, Operation::read, errno);
  }
  if (S_ISDIR(info.st_mode)) return failure(readFailedText, path, Operation::read, EISDIR);
  if (!S_ISREG(info.st_mode)) return failure(notRegularFileText, path, Operation::open, EINVAL);
  const std::string byDescriptor = joined(descriptorsFolder, '/', located.get());
  fd = Descriptor(openAt(AT_FDCWD, byDescriptor.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid() && errno == ENOENT && ::access(descriptorsFolder, F_OK) != 0) {
    // Without /proc: the path once more, and the file must be the one located.
    fd = Descriptor(openAt(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
  }
  if (!fd.valid()) return failure(openFailedText, path, Operation::open, errno);
  struct stat opened;
  if (::fstat(fd.get(), &opened) != 0) return failure(readFailedText, path, Operation::read, errno);
  if (!S_ISREG(opened.st_mode) || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino) {
    fd.reset();
    return failure(notRegularFileText, path, Operation::open, EINVAL);
  }
  info = opened;
  return {};
}

}  // namespace posix

namespace {

using namespace fileSystemTexts;

using Operation = Error::Operation;

// Reads until `buffer` is full or the file ends; the count read.
Result<std::size_t> readChunk(int fd, char* buffer, std::size_t size, const fs::path& path) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, buffer + done, size - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return failure(readFailedText, path, Operation::read, errno);
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace

Result<std::unique_ptr<FileText>> PosixFileSystem::readContents(const fs::path& path,
                                                                std::uintmax_t maxBytes,
                                                                Hold hold) {
  Descriptor fd;
  struct stat info;
  if (Status opened = openRegularFile(path, fd, info); !opened) return opened.error();
  // These texts show the path as it is, unescaped.
  const Named file{path.native(), false};
  const auto declared = static_cast<std::uintmax_t>(info.st_size);
  if (declared > maxBytes) return failure(readFailedText, file, Operation::read, EFBIG);
  try {
    if (hold == Hold::mappedWherePossible) {
      if (std::unique_ptr<FileText> mapped =
              mapFileText(fd.get(), static_cast<std::size_t>(declared), path)) {
        return mapped;
      }
      // Empty, or on a file system that maps nothing: read into memory.
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(declared));
    char buffer[65536];
    for (;;) {
      Result<std::size_t> got = readChunk(fd.get(), buffer, sizeof buffer, path);
      if (!got) return got.error();
      if (*got == 0) return std::make_unique<FileText>(std::move(bytes));
      // A file that grows while it is read stops at the limit all the same.
      if (*got > maxBytes - bytes.size()) {
        return failure(readFailedText, file, Operation::read, EFBIG);
      }
      bytes.append(buffer, *got);
    }
  } catch (const std::bad_alloc&) {
    return failure(readFailedText, file, Operation::read, ENOMEM);
  }
}

Result<bool> PosixFileSystem::compareContents(const fs::path& path,
                                              const ComparedContent& compared) {
  if (compared.file != nullptr) return compareFiles(path, *compared.file);
  return compareWithContent(path, *compared.content);
}

Result<bool> PosixFileSystem::compareFiles(const fs::path& a, const fs::path& b) {
  Descriptor fdA, fdB;
  struct stat infoA, infoB;
  if (Status opened = openRegularFile(a, fdA, infoA); !opened) return opened.error();
  if (Status opened = openRegularFile(b, fdB, infoB); !opened) return opened.error();
  if (infoA.st_size != infoB.st_size) return false;
  // Chunks of a fixed size: memory does not grow with the files.
  constexpr std::size_t chunkSize = 1 << 20;
  if (compareA_.size() != chunkSize) {
    compareA_.resize(chunkSize);
    compareB_.resize(chunkSize);
  }
  for (;;) {
    Result<std::size_t> gotA = readChunk(fdA.get(), compareA_.data(), chunkSize, a);
    if (!gotA) return gotA.error();
    Result<std::size_t> gotB = readChunk(fdB.get(), compareB_.data(), chunkSize, b);
    if (!gotB) return gotB.error();
    // A file that changed size while it was read differs from the other.
    if (*gotA != *gotB) return false;
    if (*gotA == 0) return true;
    if (std::memcmp(compareA_.data(), compareB_.data(), *gotA) != 0) return false;
  }
}

Result<bool> PosixFileSystem::compareWithContent(const fs::path& path, const FileContent& content) {
  Descriptor fd;
  struct stat info;
  if (Status opened = openRegularFile(path, fd, info); !opened) return opened.error();
  constexpr std::size_t chunkSize = 1 << 20;
  if (compareA_.size() != chunkSize) {
    compareA_.resize(chunkSize);
    compareB_.resize(chunkSize);
  }
  std::optional<Error> failed;
  bool same = true;
  const bool within = content.writeTo([&](std::string_view piece) {
    while (!piece.empty()) {
      const std::size_t want = std::min(piece.size(), chunkSize);
      Result<std::size_t> got = readChunk(fd.get(), compareA_.data(), want, path);
      if (!got) {
        failed = got.error();
        return false;
      }
      if (*got != want || std::memcmp(compareA_.data(), piece.data(), want) != 0) {
        same = false;
        return false;
      }
      piece.remove_prefix(want);
    }
    return true;
  });
  if (failed) return *failed;
  if (!same || !within) return false;  // a file never holds content beyond its limit
  // Agreed so far: the file must end where the content does.
  Result<std::size_t> more = readChunk(fd.get(), compareA_.data(), 1, path);
  if (!more) return more.error();
  return *more == 0;
}

}  // namespace tarvo
