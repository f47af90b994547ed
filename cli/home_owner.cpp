#include "cli/home_owner.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/paths.h"
#include "base/shown_name.h"
#include "base/text.h"

namespace tarvo {

namespace {

// The home, shown escaped (base/text.h).
constexpr std::string_view becomeFailedText = "Couldn't work as the owner of the home {}";

// The home, shown escaped. A refusal: nothing of the home has been read.
constexpr std::string_view homeIsLinkText =
    "Won't work as root on the home {}: it is a symbolic link, which root does not follow";
constexpr std::string_view noOwnerText =
    "Won't work as root on the home {}: it belongs to root, and its Library folder (a folder, "
    "not a link) does not name another owner";

Error refused(std::string_view text, const std::filesystem::path& home) {
  return Error{formatted(text, shownPath(home)), 0};
}

Error becomeFailed(const std::filesystem::path& home, int err) {
  return errorFromErrno(formatted(becomeFailedText, shownPath(home)), err);
}

// The entry of `uid`, and its home in `home` when asked.
std::optional<HomeOwner> passwordEntry(uid_t uid, std::filesystem::path* home = nullptr) {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  for (;;) {
    struct passwd entry;
    struct passwd* found = nullptr;
    const int err = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (err == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (err != 0 || found == nullptr || found->pw_name == nullptr) return std::nullopt;
    if (home != nullptr && found->pw_dir != nullptr) *home = found->pw_dir;
    return HomeOwner{found->pw_uid, found->pw_gid, found->pw_name};
  }
}

}  // namespace

Result<std::optional<HomeOwner>> becomeHomeOwner(const std::filesystem::path& home) {
  if (::geteuid() != 0 || home.empty()) return std::optional<HomeOwner>();
  // Looked at without following a link: root's rights must not reach
  // through one to wherever it points.
  struct stat info;
  if (::lstat(home.c_str(), &info) != 0) return std::optional<HomeOwner>();
  if (S_ISLNK(info.st_mode)) return refused(homeIsLinkText, home);
  // Root's own home holds root's own data: root works on it as itself (and
  // is told how to name a user's home instead).
  if (isRootsOwnHome(home)) return std::optional<HomeOwner>();
  if (info.st_uid == 0) {
    // A home whose top folder must be root's (a chroot) holds the user's
    // data below it: the owner of its Library folder is the home's user.
    struct stat library;
    const std::filesystem::path libraryPath = appendingPathComponent(home, "Library");
    if (::lstat(libraryPath.c_str(), &library) != 0 || !S_ISDIR(library.st_mode)) {
      return refused(noOwnerText, home);
    }
    // Root's own data: nothing of another user's to protect.
    if (library.st_uid == 0) return std::optional<HomeOwner>();
    info = library;
  }

  HomeOwner owner = passwordEntry(info.st_uid).value_or(HomeOwner{info.st_uid, info.st_gid, {}});
  // Groups first, then the group, then the user: after the user id, none of
  // the others could be changed any more.
  const int grouped =
      owner.name.empty() ? ::setgroups(1, &owner.gid) : ::initgroups(owner.name.c_str(), owner.gid);
  if (grouped != 0) return becomeFailed(home, errno);
  if (::setresgid(owner.gid, owner.gid, owner.gid) != 0) return becomeFailed(home, errno);
  if (::setresuid(owner.uid, owner.uid, owner.uid) != 0) return becomeFailed(home, errno);

  uid_t real = 0, effective = 0, saved = 0;
  gid_t realGroup = 0, effectiveGroup = 0, savedGroup = 0;
  if (::getresuid(&real, &effective, &saved) != 0 ||
      ::getresgid(&realGroup, &effectiveGroup, &savedGroup) != 0 || real != owner.uid ||
      effective != owner.uid || saved != owner.uid || realGroup != owner.gid ||
      effectiveGroup != owner.gid || savedGroup != owner.gid) {
    return becomeFailed(home, EPERM);
  }
  // Had anything been left of root's, this would work.
  if (::setuid(0) == 0) return becomeFailed(home, EPERM);
  return std::optional<HomeOwner>(std::move(owner));
}

HomeOwner currentUser() {
  const uid_t uid = ::getuid();
  return passwordEntry(uid).value_or(HomeOwner{uid, ::getgid(), {}});
}

bool isRootsOwnHome(const std::filesystem::path& home) {
  if (::geteuid() != 0 || home.empty()) return false;
  std::filesystem::path rootHome;
  if (!passwordEntry(0, &rootHome) || rootHome.empty()) return false;
  std::error_code error;
  return std::filesystem::equivalent(home, rootHome, error);
}

}  // namespace tarvo
