#include "platform/safe_files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/paths.h"

namespace tarvo {

namespace fs = std::filesystem;

namespace {

// ".migrating-0123456789abcdef.partial": hidden, says what it is, and short
// enough beside any name limit.
constexpr std::string_view temporaryPrefix = ".migrating-";
constexpr std::string_view temporarySuffix = ".partial";
constexpr std::size_t temporaryRandomDigits = 16;
constexpr std::string_view hexDigits = "0123456789abcdef";

constexpr std::string_view noRandomnessText = "Couldn't choose a temporary name";

// Eight random bytes from the kernel: getrandom, else /dev/urandom.
std::optional<std::uint64_t> randomBits() {
  std::uint64_t bits = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&bits);
  std::size_t have = 0;
  while (have < sizeof bits) {
    ssize_t got = ::getrandom(bytes + have, sizeof bits - have, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    have += static_cast<std::size_t>(got);
  }
  if (have == sizeof bits) return bits;

  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  have = 0;
  while (have < sizeof bits) {
    ssize_t got = ::read(fd, bytes + have, sizeof bits - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  ::close(fd);
  if (have == sizeof bits) return bits;
  return std::nullopt;
}

// A fresh temporary location beside `finalPath`, in the same folder so that
// linking it into place never crosses file systems.
Result<fs::path> temporaryBeside(const fs::path& finalPath) {
  std::optional<std::uint64_t> bits = randomBits();
  if (!bits) return errorFromErrno(noRandomnessText, errno != 0 ? errno : EIO);
  std::string name(temporaryPrefix);
  for (std::size_t i = 0; i < temporaryRandomDigits; ++i) {
    name.push_back(hexDigits[(*bits >> (4 * i)) & 0xf]);
  }
  name.append(temporarySuffix);
  return finalPath.parent_path() / name;
}

// A fresh temporary location beside `finalPath`, noted before it is used.
Result<fs::path> notedTemporaryBeside(const fs::path& finalPath, TemporaryNotes* notes) {
  Result<fs::path> temporary = temporaryBeside(finalPath);
  if (!temporary) return temporary;
  if (notes != nullptr) {
    if (Status noted = notes->noteMaking(*temporary); !noted) return noted.error();
  }
  return temporary;
}

// After a failed operation that may have left `temporary` behind. EEXIST
// means the name belonged to something else before we came: not ours to remove.
void discardTemporary(FileSystem& files, const fs::path& temporary, const Error& failure,
                      TemporaryNotes* notes) {
  if (failure.code == EEXIST) {
    if (notes != nullptr) notes->noteNotOurs(temporary);
    return;
  }
  if (files.itemExists(temporary)) {
    // Best effort: a leftover never stands under a final name, and the run
    // lock removes it when it was noted (migration/run_lock.h).
    (void)files.removeItem(temporary);
  }
}

}  // namespace

bool isTemporaryName(std::string_view name) {
  if (name.size() != temporaryPrefix.size() + temporaryRandomDigits + temporarySuffix.size()) {
    return false;
  }
  if (!name.starts_with(temporaryPrefix) || !name.ends_with(temporarySuffix)) return false;
  std::string_view digits = name.substr(temporaryPrefix.size(), temporaryRandomDigits);
  return digits.find_first_not_of(hexDigits) == std::string_view::npos;
}

Result<CopyOutcome> copyItemSafely(FileSystem& files, const fs::path& from, const fs::path& to,
                                   TemporaryNotes* notes) {
  if (files.itemExists(to)) return CopyOutcome::destinationExists;
  // A file is copied as an unnamed file and named once complete: no
  // temporary name at all, and nothing left should the process die.
  const Status direct = files.copyFileNoReplace(from, to);
  if (direct) return CopyOutcome::copied;
  if (direct.error().code == EEXIST) return CopyOutcome::destinationExists;
  if (direct.error().code != EOPNOTSUPP) return direct.error();
  // A folder, a link, or a file system without unnamed files.
  Result<fs::path> temporary = notedTemporaryBeside(to, notes);
  if (!temporary) return temporary.error();

  if (Status copied = files.copyItem(from, *temporary); !copied) {
    discardTemporary(files, *temporary, copied.error(), notes);
    return copied.error();
  }
  if (Status linked = files.linkNoReplace(*temporary, to); !linked) {
    // Removed even when the name was taken meanwhile (EEXIST): the temporary
    // itself is ours, it is `to` that belongs to someone else.
    if (files.itemExists(*temporary)) (void)files.removeItem(*temporary);  // best effort, as above
    if (linked.error().code == EEXIST) return CopyOutcome::destinationExists;
    return linked.error();
  }
  return CopyOutcome::copied;
}

namespace {

// Writes `content` under a fresh noted temporary name beside `path` and hands
// it to `replace`; the temporary does not stay whatever the outcome.
Status writeThenReplace(FileSystem& files, const fs::path& path, const FileContent& content,
                        mode_t mode, TemporaryNotes* notes,
                        const std::function<Status(const fs::path& temporary)>& replace) {
  Result<fs::path> temporary = notedTemporaryBeside(path, notes);
  if (!temporary) return temporary.error();
  if (Status written = files.writeNewFile(*temporary, content, mode); !written) {
    discardTemporary(files, *temporary, written.error(), notes);
    return written;
  }
  if (Status replaced = replace(*temporary); !replaced) {
    // Ours, whatever the cause. After a rename that worked but a folder
    // flush that did not, it is gone and the new content stands.
    if (files.itemExists(*temporary)) (void)files.removeItem(*temporary);  // best effort
    return replaced;
  }
  return {};
}

}  // namespace

Status replaceFileAtomically(FileSystem& files, const fs::path& path, const FileContent& content,
                             mode_t newFileMode, TemporaryNotes* notes) {
  return writeFileAtomically(files, path, content, files.permissionBits(path).value_or(newFileMode),
                             notes);
}

Status writeFileAtomically(FileSystem& files, const fs::path& path, const FileContent& content,
                           mode_t mode, TemporaryNotes* notes) {
  return writeThenReplace(files, path, content, mode, notes, [&](const fs::path& temporary) {
    return files.replaceItem(temporary, path);
  });
}

Status replaceFileIfUnchanged(FileSystem& files, const fs::path& path, const FileContent& content,
                              const ItemInfo& expected, TemporaryNotes* notes) {
  const mode_t mode = files.permissionBits(path).value_or(0644);
  return writeThenReplace(files, path, content, mode, notes, [&](const fs::path& temporary) {
    return files.replaceItemIfUnchanged(temporary, path, expected);
  });
}

Status writeFileIfUnchanged(FileSystem& files, const fs::path& path, const FileContent& content,
                            mode_t mode, const std::optional<ItemInfo>& expected,
                            TemporaryNotes* notes) {
  return writeThenReplace(files, path, content, mode, notes, [&](const fs::path& temporary) {
    if (expected) return files.replaceItemIfUnchanged(temporary, path, *expected);
    Status linked = files.linkNoReplace(temporary, path);
    if (!linked && linked.error().code == EEXIST) {
      // Made by another writer since it was found absent.
      Error changed = linked.error();
      changed.code = ESTALE;
      return Status(changed);
    }
    if (!linked) return linked;
    return files.syncFileSystem(path);
  });
}

}  // namespace tarvo
