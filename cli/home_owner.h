// tarvo-migrate run as root on another user's home, as fleet tools run it.
//
// Every file a run writes belongs to whoever runs it, so a run by root would
// leave the user with files of root's in their own folders, and root's
// rights would reach through any link in the user's folders. Such a run
// works as the home's owner instead: before anything of the home is touched,
// the whole process takes the owner's identity (groups, group and user ids:
// real, effective and saved), and can never become root again; the
// preferences tool it starts is that user too.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace tarvo {

struct HomeOwner {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;  // from the password database; empty when the user has no entry
};

// When the process runs as root (effective user id 0) on a home of another
// user, becomes that user: the groups of the user's password database entry
// and its group (or, for a user without an entry, just the group of the
// item that named the user), then the user id; and makes sure that root
// cannot be regained. The user is the owner of the home's top folder; when
// that is root's (as a chroot home's must be), the owner of the home's
// "Library" folder. No link is followed on the way.
//
// Returns the user taken on; none when nothing was to change (not root, no
// home there: the run reports that itself; or a home whose top folder and
// Library folder are both root's: root's own data).
// An Error with the code 0 when root must not work on this home and no
// other owner can be named (the home is a symbolic link; its top folder is
// root's and its Library folder is missing, a link or not a folder): a
// refusal, made before anything below the home was read. An Error with the
// errno when the identity could not be changed completely. The run must not
// go on after either.
Result<std::optional<HomeOwner>> becomeHomeOwner(const std::filesystem::path& home);

// The user the process works as now (its real user id), with the name of its
// password database entry, or an empty name without one.
HomeOwner currentUser();

// Whether the process runs as root on root's own home (the home of the
// password database entry of user id 0): as `sudo tarvo-migrate` does, whose
// HOME is root's. Such a run finds nothing of a user's, so the command
// tells how to name the user's home instead.
bool isRootsOwnHome(const std::filesystem::path& home);

}  // namespace tarvo
