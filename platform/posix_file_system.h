// The real file system, on POSIX (Linux) calls.
//
// Copies keep what a user would miss: bytes, permission bits, times,
// extended attributes and access control lists, holes, and hard links among
// the files of a copied folder. They use the cheapest way the file system
// offers (a clone, then an in-kernel copy, then plain reads and writes; a
// file with holes by its data ranges, SEEK_DATA and SEEK_HOLE) and never
// follow a symbolic link: a link is copied as a link, and a folder tree is
// walked through descriptors so that a link swapped in meanwhile is never
// entered. Attributes are read and set through the open descriptors (one
// call to list them, one for each), a link's by its name in its open
// folder. Set-user-ID and set-group-ID bits, and file capabilities
// (security.capability), are not carried over: the copy belongs to whoever
// runs the assistant, not to the source's owner.
//
// copyFileNoReplace makes the copy as an unnamed file and links it into place
// when complete; copyUnnamed makes it so and holds it open, for nameUnnamed
// to link once the file system was flushed. It and copyItem create a file with its final mode where
// the umask takes nothing from that mode, and set the mode with one more call otherwise. The umask
// is read once, at the first copy, without changing it: one made stricter later, or a default
// access control list on the folder, can leave a copy with fewer permission bits than the original,
// never more. A clone that a target refuses for want of block sharing is
// not tried again from the same source file system into the same folder.
//
// What is flushed where: writeNewFile and copyFileNoReplace flush the file
// they write (copyFileNoReplace before it names it), createDirectories the
// parent of each folder it makes, replaceItem (and replaceItemIfUnchanged)
// the folder it renames in. copyItem flushes nothing: a batch of copies is
// made durable with one syncFileSystem before the copies are named, then
// each folder that received names once with flushFolder (safe_files.h). A
// flush that fails, including the close of a written file, is an Error: a
// write that never reached the disk must not pass for one that did.
//
// Index and preference files (readFile, and the comparisons) are opened for
// reading only once they are known to be regular files: a device, a pipe or
// a socket under such a name, or a link to one, is refused without being
// opened. Paths in error texts are shown escaped (shownPath).
//
// makePrivateFolder: PARENT/tarvo-migration-XXXXXX (mkdtemp, mode 0700),
// held open and locked (flock) by the object and holding a mark file, so that
// a later run tells the folder of a living run from one that a dead run left
// (unlocked: its process is gone) and removes only the latter, and only when
// it holds the mark or nothing at all.
//
// homeDirectory() is empty in the one case where neither $HOME nor the
// password database gives a home (a uid without an entry).
#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace tarvo {

namespace posix {
class Descriptor;
}

// The clones refused by the file system (not by one file) from a source
// file system into a folder, so that the copies after them do not ask
// again; a copy asks about the folder it copies into (into()).
class CloneRefusals {
 public:
  void into(std::string_view folder) { folder_.assign(folder); }
  bool refused(dev_t source) const {
    for (const auto& [device, folder] : refused_) {
      if (device == source && folder == folder_) return true;
    }
    return false;
  }
  void noteRefused(dev_t source) {
    if (!refused(source)) refused_.emplace_back(source, folder_);
  }

 private:
  std::string folder_;
  std::vector<std::pair<dev_t, std::string>> refused_;  // few: one per target folder
};

class PosixFileSystem : public FileSystem {
 public:
  // The home and the private folder.
  std::filesystem::path homeDirectory() override;
  Result<std::unique_ptr<PrivateFolder>> makePrivateFolder() override;

  // Looking, reading and comparing.
  Result<ItemInfo> lookAt(const std::filesystem::path& path, Look look) override;
  std::vector<Result<ItemInfo>> itemsIn(const std::filesystem::path& folder,
                                        std::span<const std::string> names) override;
  Result<std::vector<std::string>> directoryEntries(const std::filesystem::path& folder) override;
  Result<std::unique_ptr<FileText>> readContents(const std::filesystem::path& path,
                                                 std::uintmax_t maxBytes, Hold hold) override;
  Result<bool> compareContents(const std::filesystem::path& path,
                               const ComparedContent& compared) override;
  Result<VolumeInfo> volumeOf(const std::filesystem::path& folder,
                              const VolumeQuestions& asked) override;

  // The descriptor-based work on trees: the copy with the attributes it
  // keeps, and the removal.
  Status copy(const std::filesystem::path& from, const std::filesystem::path& to, CopyForm form,
              CopyProgress* progress, CopyReport& report) override;
  Result<std::vector<ExtendedAttribute>> extendedAttributes(
      const std::filesystem::path& path) override;
  Status removeItem(const std::filesystem::path& path) override;

  // Making, replacing and linking names, and flushing them.
  Status name(UnnamedFile& file, const std::filesystem::path& to) override;
  // Each folder open (O_PATH) while the hold lives: copyUnnamed and
  // copyFileNoReplace open a source in a held folder and make their copy
  // in one through it, and name a copy in one through it, by the name
  // alone; flush of a held folder flushes it, or its file system, through
  // it, so that the data and the names a batch flushes are those of the
  // folder its copies went to. A hold is made and let go of on the thread
  // that copies; a flush may run on another.
  std::unique_ptr<FolderHold> holdFolders(std::span<const std::filesystem::path> folders) override;
  Status createDirectories(const std::filesystem::path& folder) override;
  Status writeNewFile(const std::filesystem::path& to, const FileContent& content,
                      mode_t mode) override;
  Status moveItem(const std::filesystem::path& from, const std::filesystem::path& to,
                  Replace replace, const ItemInfo* expected) override;
  Status flush(const std::filesystem::path& path, Flush scope) override;

 private:
  // The three forms of copy (CopyForm), with progress_ set; they fill
  // copyNotes_ and copiedAttributes_.
  Status copyAnyItem(const std::filesystem::path& from, const std::filesystem::path& to);
  Status copyFileIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to);
  Status copyUnnamedHeld(const std::filesystem::path& from, const std::filesystem::path& folder,
                         std::unique_ptr<UnnamedFile>& held);
  // The copy of the regular file `from` into a new unnamed file of
  // `folder`, complete, open as `out`; nothing made on failure.
  Status copyUnnamedFile(const std::filesystem::path& from, const std::filesystem::path& folder,
                         posix::Descriptor& out);
  // Names the complete unnamed copy of `from` (its path's text, for an
  // error), open as `out`, `to`, and closes it; on failure it has no name.
  Status nameOpenCopy(posix::Descriptor& out, const std::string& from,
                      const std::filesystem::path& to);
  // The three forms of moveItem (Replace).
  Status moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);
  Status moveReplacing(const std::filesystem::path& from, const std::filesystem::path& to);
  Status moveIfUnchanged(const std::filesystem::path& from, const std::filesystem::path& to,
                         const ItemInfo& expected);
  // The two forms of compareContents (ComparedContent).
  Result<bool> compareFiles(const std::filesystem::path& a, const std::filesystem::path& b);
  Result<bool> compareWithContent(const std::filesystem::path& path, const FileContent& content);

  // Where a call finds the item at a path: in the held folder it is in, by
  // its name there, or else by the whole path. `name` points into the
  // path's text.
  struct Place {
    int folder;
    const char* name;
  };
  Place placeOf(const std::string& path) const;
  // The descriptor of the held folder whose path is `text`; -1 for none.
  // For the thread that holds it: another may let go of it at any time.
  int heldFolder(std::string_view text) const;
  // The held folder `text` opened anew with `flags`, its own descriptor,
  // for any thread; invalid, errno 0, when none is held.
  posix::Descriptor openHeldFolder(std::string_view text, int flags) const;
  class PosixFolderHold;
  struct HeldFolder {
    std::string text;
    int fd;
  };
  mutable std::mutex heldMutex_;  // guards held_ (a flush reads it beside the copies)
  std::vector<HeldFolder> held_;  // the folders of the holds alive
  // The held folder `text`, with heldMutex_ locked; null for none.
  const HeldFolder* findHeld(std::string_view text) const;

  // Gives the unnamed file open as `fd` the name `to`, never replacing
  // anything. 0 or an errno (EOPNOTSUPP when it cannot be named at all).
  int linkUnnamed(int fd, Place to);

  // The umask, read at the first copy; none when unreadable.
  std::optional<mode_t> umask();
  std::optional<mode_t> umask_;
  bool umaskRead_ = false;
  CloneRefusals clones_;
  // What the copy under way left out, handed to its caller when it ends.
  std::vector<std::string> copyNotes_;
  // The attributes that the copy under way read of the file it copied
  // whole (CopyReport::attributes).
  std::optional<CopiedAttributes> copiedAttributes_;
  // Set once linking through the descriptor itself is refused and /proc works.
  bool emptyPathLinkRefused_ = false;
  // Whether an unnamed file held open can be named later (copyUnnamed),
  // asked at the first such copy.
  std::optional<bool> unnamedNameable_;
  // The two chunks compareFiles compares, made at its first call and
  // kept: fresh memory for every pair of files was measured to cost more
  // than the reading on some machines.
  std::vector<char> compareA_, compareB_;
  // Told between the chunks of the copy under way; may be null.
  CopyProgress* progress_ = nullptr;
};

// What linkNoReplace does where the file system refuses renameat2's
// RENAME_NOREPLACE: link() and unlink() for a file or a link; for a folder, an
// empty folder of its own claims the name and rename() puts the folder over
// it (rename replaces only an empty folder). Same contract as linkNoReplace,
// except that `from` may stay behind as a second name of a file when its
// unlink fails. Public so that tests can run it on any file system.
Status linkNoReplaceWithoutRenameFlag(const std::filesystem::path& from,
                                      const std::filesystem::path& to);

}  // namespace tarvo
