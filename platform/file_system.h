// The file system, as the assistant's logic uses it.
//
// One interface with small, primitive operations, so that a test can swap the
// whole of it or wrap the real one and fail a single call (see
// ForwardingFileSystem). The real implementation is PosixFileSystem, made once
// at start-up and handed down; nothing reaches for a global. The convenient
// forms (itemExists, readFile, copyItem, replaceItem...) are non-virtual
// helpers on top of the operations (see FileSystem).
//
// Expected answers are not errors: "nothing there" is a false, an empty
// optional, or (lookAt, and itemInfo and fileInfo on it) an Error for which
// isAbsent() holds.
// Failures come back as an Error whose code is the errno value (EEXIST for
// "an item already exists at the destination") and whose operation and path
// say which call failed on which item (Error::path: for a copy or a move,
// the item copied or moved).
//
// The mutating operations are the building blocks of the crash-safe copies and
// replacements in safe_files.h: logic above the platform copies and replaces
// the user's files only through those. It calls the plain primitives itself
// only where no half-written file can stand under a final name: making
// folders, flushing, removing its own temporaries, and writing inside its
// private folder.
//
// Threads: an implementation may be called from one thread at a time, with
// one exception: flush(path, Flush::fileSystem) (syncFileSystem) may run on
// one other thread while the calling thread makes any other calls, so that
// the data of a batch of copies is flushed while the next batch is copied
// (CopyBatch, safe_files.h). That flush changes no state of the object that
// the other calls use, and a wrapper keeps what it does around it safe
// beside them (a forwarding one that holds no state needs nothing).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/copy_progress.h"
#include "platform/file_content.h"

namespace tarvo {

// The text of a symbolic link, as an ItemInfo holds it: one pointer, null
// when no text was read, so that the infos held for every item of a run grow
// by no more than that; copied with the info.
class LinkText {
 public:
  LinkText() = default;
  explicit LinkText(std::string text) : text_(std::make_unique<std::string>(std::move(text))) {}
  LinkText(const LinkText& other) : text_(copied(other)) {}
  LinkText& operator=(const LinkText& other) {
    if (this != &other) text_ = copied(other);
    return *this;
  }
  LinkText(LinkText&&) noexcept = default;
  LinkText& operator=(LinkText&&) noexcept = default;
  ~LinkText() = default;

  explicit operator bool() const { return text_ != nullptr; }
  const std::string& operator*() const { return *text_; }

 private:
  static std::unique_ptr<std::string> copied(const LinkText& other) {
    return other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr;
  }
  std::unique_ptr<std::string> text_;
};

// What lstat tells of an item, the item itself (a link is not followed), or
// stat of what a link leads to (FileSystem::lookAt).
enum class ItemKind { file, folder, link, other };
struct ItemInfo {
  ItemKind kind = ItemKind::other;
  mode_t mode = 0;                       // the permission bits, with the set-id and sticky bits
  std::uintmax_t size = 0;               // bytes; for a link the length of its text
  std::int64_t modifiedNanoseconds = 0;  // modification time since the epoch
  std::uint64_t device = 0, inode = 0;   // identity: the same pair is the same item
  // The bytes the item takes on its disk (its blocks): less than `size` for
  // a file with holes, 0 for a file whose data is inline or not yet written.
  std::uintmax_t allocatedBytes = 0;
  // The text of a symbolic link, read only when asked (Look::withLinkTarget);
  // none otherwise, and for a link whose text cannot be read.
  LinkText linkTarget;
};

// One extended attribute of an item: its whole name, namespace included
// ("user.xdg.tags", "system.posix_acl_access"), and its value.
struct ExtendedAttribute {
  std::string name;
  std::string value;
  friend bool operator==(const ExtendedAttribute&, const ExtendedAttribute&) = default;
};

// Whether an attribute belongs to a namespace that every copy must carry:
// the user's own (user.*) and, for a process that may use it, trusted.*. A
// copy without one of these is not a copy. Access control lists
// (system.posix_acl_*) and security labels (security.*) are carried where the
// target file system takes them and noted otherwise (FileSystem::copyItem).
bool isKeptAttribute(std::string_view name);

// The free space of a file system, as the user who runs the assistant can
// use it (statvfs's f_bavail), and which file system it is.
struct FreeSpace {
  std::uintmax_t availableBytes = 0;
  std::uint64_t device = 0;
};

// Same identity, size and modification time: the item has not been replaced
// or written between the two looks (as far as the file system can tell).
inline bool sameVersion(const ItemInfo& a, const ItemInfo& b) {
  return a.kind == b.kind && a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modifiedNanoseconds == b.modifiedNanoseconds;
}

// A folder of one run's own inside the temporary folder, made by
// FileSystem::makePrivateFolder: mode 0700, held open (and locked, so that a
// later run can tell a living owner from a dead one) for as long as the
// object lives, and removed with everything in it by the destructor. Tools
// are handed only paths inside it.
class PrivateFolder {
 public:
  virtual ~PrivateFolder() = default;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Success while path() still names the folder that was made (nobody moved
  // it away or put another folder in its place); an Error saying so
  // otherwise. Checked before a tool is handed a path inside it.
  virtual Status stillInPlace() = 0;

 protected:
  explicit PrivateFolder(std::filesystem::path path) : path_(std::move(path)) {}

 private:
  std::filesystem::path path_;
};

// How FileSystem::lookAt looks at an item.
enum class Look {
  item,            // the item itself: a symbolic link is not followed (lstat)
  throughLinks,    // symbolic links followed (stat): for a file read through a link, that file
  withLinkTarget,  // as `item`, and for a symbolic link its text too (ItemInfo::linkTarget)
  // As `item`, for a caller that only asks whether something is there: when
  // nothing is, the Error may carry no description (isAbsent holds), so that
  // the usual answer costs no text.
  forPresence,
};

// How FileSystem::readContents holds what it read.
enum class Hold {
  inMemory,  // bytes in memory of their own
  // A read-only mapping of the file where the file system allows one, for a
  // reader that goes through it once (see FileText); else as inMemory.
  mappedWherePossible,
};

// What FileSystem::compareContents holds a file against: the bytes of
// another regular file, or the bytes a FileContent makes. Exactly one is
// set; both are referred to, not copied.
struct ComparedContent {
  const std::filesystem::path* file = nullptr;
  const FileContent* content = nullptr;
};

// What FileSystem::volumeOf is asked of the file system that holds a
// folder. Only what is asked is looked at.
struct VolumeQuestions {
  bool freeSpace = false;                         // VolumeInfo::freeSpace
  const std::filesystem::path* copyOf = nullptr;  // VolumeInfo::copiesShareBlocks
};
struct VolumeInfo {
  FreeSpace freeSpace;             // when asked
  bool copiesShareBlocks = false;  // when asked about a file; false when it cannot tell
};

// What the copy of a regular file copied whole read on the two open
// descriptors. The extended attributes, each every namespace in the order
// listed: the source's, which the copy was given, and the copy's, read back
// once they were set (what the copy's file system kept). And the status of
// both once the copy was complete, its times set: the check of the copy
// holds those to each other without a look at either name (none where the
// read failed, and the names are looked at).
struct CopiedAttributes {
  std::vector<ExtendedAttribute> source, copy;
  std::optional<ItemInfo> sourceStatus, copyStatus;
};

// A regular file copied into an unnamed file of a folder
// (FileSystem::copyUnnamed) and held open, so that it can be named once its
// data is on the disk (FileSystem::nameUnnamed). Until then it has no name:
// no other process can reach it, and should this process die, or the power
// go, the file system frees it and nothing of it stays. One that is never
// named goes with the object.
class UnnamedFile {
 public:
  virtual ~UnnamedFile() = default;
  UnnamedFile(const UnnamedFile&) = delete;
  UnnamedFile& operator=(const UnnamedFile&) = delete;

  // The item it is a copy of, made on each call (for a message): the copy
  // keeps only its path's text, which costs less to keep for every copy.
  std::filesystem::path source() const { return std::filesystem::path(source_); }
  // The descriptor it is held open by: for a test that damages a copy, or a
  // model that knows it by its identity; the assistant's logic never
  // writes through it.
  virtual int descriptor() const = 0;

 protected:
  explicit UnnamedFile(std::string source) : source_(std::move(source)) {}
  const std::string& sourceText() const { return source_; }

 private:
  std::string source_;
};

// Folders held open (FileSystem::holdFolders) for as long as the object
// lives: the copies of regular files made from one of them or into one of
// them, and the names given there, may go through the folder as it stood
// when it was held, without its path walked again for each. It must not
// outlive the file system that made it.
class FolderHold {
 public:
  virtual ~FolderHold() = default;
};

// What FileSystem::copy tells of a copy beside its outcome.
struct CopyReport {
  // What it left out, one line each, "PATH: NAME", PATH the source item
  // inside the copied item.
  std::vector<std::string> notes;
  // For a regular file copied whole (the copied item itself, not one inside
  // a folder): the attributes it read. None for any other item, or where the
  // copy did not read them.
  std::optional<CopiedAttributes> attributes;
  // For CopyForm::unnamedHeld, the copy made.
  std::unique_ptr<UnnamedFile> unnamed;
};

// The two forms of FileSystem::copy.
enum class CopyForm {
  // Any item, to a new name, not flushed (copyItem).
  anyItem,
  // A regular file, made as an unnamed file, flushed and only then named
  // (copyFileNoReplace).
  fileIntoPlace,
  // A regular file, made as an unnamed file in the folder `to`, not
  // flushed, and held open (copyUnnamed).
  unnamedHeld,
};

// What FileSystem::moveItem does about an item already named `to`.
enum class Replace {
  never,        // EEXIST; nothing changes (linkNoReplace)
  always,       // replaced atomically (replaceItem)
  ifUnchanged,  // replaced only while it is the version expected (replaceItemIfUnchanged)
};

// What FileSystem::flush makes durable.
enum class Flush {
  folder,      // the names in one folder (flushFolder)
  fileSystem,  // everything written on the file system (syncFileSystem)
};

// The interface has one virtual method per operation (below, "The
// operations"); the convenient forms that callers use are non-virtual
// helpers on top of them ("The helpers"), so that a wrapper that changes an
// operation changes every form of it, and a helper makes no more system calls
// than the operation it calls.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // ---- The operations.

  // The current user's home folder: $HOME when it is set and absolute, else
  // the password database entry of the current user.
  virtual std::filesystem::path homeDirectory() = 0;

  // A new private folder of this run in the temporary folder ($TMPDIR when
  // set and not empty, else /tmp), made with mkdtemp (mode 0700). The
  // temporary folder is refused (an Error with the reason) when it is not a
  // folder, belongs to a user other than root and the caller, or can be
  // written by others without the sticky bit: others could then move a
  // private folder away and put their own in its place. Before it makes the
  // new one, it removes what runs of this user that have died left behind:
  // the private folders that no living run holds (see PosixFileSystem).
  virtual Result<std::unique_ptr<PrivateFolder>> makePrivateFolder() = 0;

  // The item at `path` as `look` says: the item itself (lstat), with links
  // followed (stat), with a link's text (lstat, and for a link only, one
  // readlink: a link whose text cannot be read has no linkTarget).
  // An Error for which isAbsent() holds when nothing is there; any other
  // Error (EACCES...) means the system refuses to say, which is not the same
  // as absent.
  virtual Result<ItemInfo> lookAt(const std::filesystem::path& path, Look look) = 0;

  // The item itself (Look::item) of each of `names` directly in `folder`, in
  // order. The real file system opens the folder once, looks at many names
  // at once on several threads, and makes no path (a rerun looks at every
  // name of both sides); the default asks one after another through lookAt,
  // so that a wrapper that changes lookAt changes this too. A name that is
  // simply absent may get an Error without a description (isAbsent holds):
  // the usual answer costs no text. Memory that runs out on any thread is
  // std::bad_alloc on the caller's, once every thread has ended.
  virtual std::vector<Result<ItemInfo>> itemsIn(const std::filesystem::path& folder,
                                                std::span<const std::string> names);

  // The names of the entries directly inside the folder, without "." and
  // "..", in the order the file system lists them.
  virtual Result<std::vector<std::string>> directoryEntries(
      const std::filesystem::path& folder) = 0;

  // The whole content of the regular file at `path` (links followed), when
  // it holds at most `maxBytes` bytes, held as `hold` says. Only a regular
  // file is opened for reading: anything else (a device, a pipe, a socket, a
  // folder) is refused with an Error before it is opened, and no open waits
  // for anything. A larger file is an error (EFBIG) found without reading or
  // reserving more than that, so that a huge or sparse file costs nothing;
  // so is running out of memory on the way (ENOMEM). Mapped, the bytes are
  // not copied into memory (a file on a file system that cannot be mapped is
  // read into memory), and a file cut short while it is mapped does not end
  // the process: intact() then says so.
  virtual Result<std::unique_ptr<FileText>> readContents(const std::filesystem::path& path,
                                                         std::uintmax_t maxBytes, Hold hold) = 0;

  // Whether the regular file at `path` holds exactly the bytes of
  // `compared`, read and compared piece by piece in chunks of a fixed size,
  // so that memory does not grow with the files; a FileContent is made only
  // as far as it agrees. An Error when a file compared is not a regular file
  // or cannot be read, whose path is that file's.
  virtual Result<bool> compareContents(const std::filesystem::path& path,
                                       const ComparedContent& compared) = 0;

  // The extended attributes of the item at `path` itself (a link is not
  // followed), every namespace this process can read, in the order the file
  // system lists them; empty where the file system has none. An Error when
  // they cannot be read.
  virtual Result<std::vector<ExtendedAttribute>> extendedAttributes(
      const std::filesystem::path& path) = 0;

  // What `asked` asks of the file system that holds `folder`, or the nearest
  // folder above it that exists (a folder still to be made lands there):
  //  - its free space (FreeSpace); an Error when it cannot be had;
  //  - whether a copy of the regular file `copyOf` into that folder shares
  //    the file's blocks (a clone: the same file system, and one that shares
  //    blocks between files), so that it takes no space of its own. Tried,
  //    not guessed: a clone is made into an unnamed file and thrown away.
  //    False when it cannot tell.
  virtual Result<VolumeInfo> volumeOf(const std::filesystem::path& folder,
                                      const VolumeQuestions& asked) = 0;

  // Creates the folder and any missing parents. Success when the folder exists
  // afterwards (also when it existed before). Each folder it makes is durable
  // in its parent when it returns (the parent is flushed), so that what is
  // later named inside it and flushed survives a power cut; a failed flush
  // is an Error.
  virtual Status createDirectories(const std::filesystem::path& folder) = 0;

  // Copies the item at `from` to the new name `to` in the given form (see
  // copyItem and copyFileNoReplace for each one's contract). While it
  // copies it tells `progress` (may be null) what it copied and stops when
  // asked to (platform/copy_progress.h). What it left out is added to
  // `report.notes`; what it read of a file's attributes goes to
  // `report.attributes` (see CopyReport).
  virtual Status copy(const std::filesystem::path& from, const std::filesystem::path& to,
                      CopyForm form, CopyProgress* progress, CopyReport& report) = 0;

  // Gives the unnamed file `file`, made by copyUnnamed on this file system,
  // the name `to` in its folder, never replacing anything, then lets go of
  // it (see nameUnnamed for the contract).
  virtual Status name(UnnamedFile& file, const std::filesystem::path& to) = 0;

  // Holds `folders` for the copies and names made in them (FolderHold): a
  // folder replaced meanwhile is not followed, as a copy made into it
  // would not be. None (the default) where every path is walked anyway.
  virtual std::unique_ptr<FolderHold> holdFolders(
      std::span<const std::filesystem::path> /*folders*/) {
    return nullptr;
  }

  // Writes `content` to the new file `to`, which must not exist, with the
  // given permission bits, and flushes it to stable storage before returning.
  // A failed write removes the file again.
  virtual Status writeNewFile(const std::filesystem::path& to, const FileContent& content,
                              mode_t mode) = 0;

  // Gives the item at `from` the name `to`, doing with an item already
  // there what `replace` says (see linkNoReplace, replaceItem and
  // replaceItemIfUnchanged for each one's contract). `expected`: for
  // Replace::ifUnchanged, the version of `to` that may be replaced; else
  // unused.
  virtual Status moveItem(const std::filesystem::path& from, const std::filesystem::path& to,
                          Replace replace, const ItemInfo* expected) = 0;

  // Removes the item at `path`; a folder with its contents. Symbolic links are
  // removed, never followed.
  virtual Status removeItem(const std::filesystem::path& path) = 0;

  // Makes durable what `scope` says (see syncFileSystem and flushFolder).
  virtual Status flush(const std::filesystem::path& path, Flush scope) = 0;

  // ---- The helpers.

  // The item at `path` itself (Look::item).
  Result<ItemInfo> itemInfo(const std::filesystem::path& path) { return lookAt(path, Look::item); }

  // The item at `path` with symbolic links followed (Look::throughLinks).
  Result<ItemInfo> fileInfo(const std::filesystem::path& path) {
    return lookAt(path, Look::throughLinks);
  }

  // True when an item of any kind exists at `path`, a symbolic link included
  // (even one whose target is missing).
  bool itemExists(const std::filesystem::path& path) {
    return static_cast<bool>(lookAt(path, Look::forPresence));
  }

  // None when nothing exists at `path`; otherwise whether the item, with
  // symbolic links followed, is a folder. A link is followed only when the
  // item is one.
  std::optional<bool> isDirectory(const std::filesystem::path& path);

  // The size in bytes of the regular file at `path`, symbolic links followed;
  // none when nothing is there, a link dangles or the item is not a regular
  // file. Lets a report count bytes without reading the file.
  std::optional<std::uintmax_t> fileSize(const std::filesystem::path& path);

  // The text of the symbolic link at `path` (the link itself, never
  // followed), or none when the item is not a symbolic link or cannot be
  // read. Lets a comparison treat a copied link as the link it is.
  std::optional<std::string> symbolicLinkTarget(const std::filesystem::path& path);

  // The permission bits (with the set-id and sticky bits) of the item at
  // `path`, symbolic links followed; none when nothing is there or a link
  // dangles. Lets a replacement keep the mode of the file it replaces.
  std::optional<mode_t> permissionBits(const std::filesystem::path& path);

  // The content of the file at `path` in memory (Hold::inMemory).
  Result<std::string> readFile(const std::filesystem::path& path, std::uintmax_t maxBytes);

  // The same content, for reading once through (Hold::mappedWherePossible).
  Result<std::unique_ptr<FileText>> readFileText(const std::filesystem::path& path,
                                                 std::uintmax_t maxBytes) {
    return readContents(path, maxBytes, Hold::mappedWherePossible);
  }

  // Whether the two regular files hold the same bytes.
  Result<bool> sameFileContents(const std::filesystem::path& a, const std::filesystem::path& b) {
    return compareContents(a, ComparedContent{&b, nullptr});
  }

  // Whether the regular file at `path` holds exactly the bytes `content`
  // makes.
  Result<bool> holdsExactly(const std::filesystem::path& path, const FileContent& content) {
    return compareContents(path, ComparedContent{nullptr, &content});
  }

  // The free space of the file system that holds `path`, or of the nearest
  // folder above it that exists.
  Result<FreeSpace> freeSpace(const std::filesystem::path& path);

  // Whether a copy of the regular file `file` into the folder `folder` (or
  // the nearest folder above it that exists) shares the file's blocks.
  bool copiesShareBlocks(const std::filesystem::path& file, const std::filesystem::path& folder);

  // Copies the item at `from` to the new name `to`, which must not exist
  // (EEXIST otherwise), with what the platform's copy keeps: a regular file
  // with its permission bits, access and modification times (to the
  // nanosecond), extended attributes and access control lists, its holes,
  // using the fastest copy the file system offers; a symbolic link as a
  // link, never followed, with its own times; a folder with all its contents,
  // files that are hard links of each other inside it as links again, and
  // the folder's own times set after its contents. Everything is set on the
  // copy before this returns, so that it is complete before the caller gives
  // it a name. An attribute of a kept namespace (isKeptAttribute) that the
  // target refuses fails the copy; an access control list or a security
  // label that the target refuses is left out, and its name is noted for
  // takeCopyNotes. Not atomic on its own: callers copy to a temporary name
  // and then link it into place.
  Status copyItem(const std::filesystem::path& from, const std::filesystem::path& to) {
    lastCopy_ = {};  // the report is the last copy's
    return copy(from, to, CopyForm::anyItem, copiesTell_, lastCopy_);
  }

  // Copies the regular file at `from` to the new name `to` in one step: the
  // copy is made as an unnamed file in to's folder, with what copyItem keeps
  // (bytes, permission bits without set-ID bits, times, extended attributes
  // and access control lists, holes), flushed to stable
  // storage, and only then given the name `to`, never replacing anything.
  // Afterwards either `to` is the whole copy or nothing was created: there
  // is no temporary name, and a process killed part-way leaves nothing at
  // all. The name itself is durable once to's folder is flushed
  // (flushFolder). For a single file: a batch of copies is made durable more
  // cheaply with copyUnnamed, one syncFileSystem and nameUnnamed.
  // Errors:
  //   EEXIST      an item already exists at `to` (also a dangling link); it
  //               is left as it was.
  //   EOPNOTSUPP  this copy cannot be made this way: `from` is not a regular
  //               file (a folder, a symbolic link, a pipe...; never followed,
  //               never waited on), or to's file system has no unnamed files.
  //               Nothing was created; copyItem to a temporary name and
  //               linkNoReplace is the way left.
  //   otherwise   the errno of the failed call, nothing left under `to`.
  Status copyFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    lastCopy_ = {};
    return copy(from, to, CopyForm::fileIntoPlace, copiesTell_, lastCopy_);
  }

  // Copies the regular file at `from` into a new unnamed file of the folder
  // `folder`, with what copyItem keeps, and hands it over held open: it is
  // complete, but neither flushed nor named. A batch names its copies with
  // nameUnnamed once a syncFileSystem that began after them has returned:
  // their data is then on the disk before their names exist, with no
  // temporary name made, noted, renamed or left behind at all.
  // Errors:
  //   EOPNOTSUPP  `from` is not a regular file (never followed, never
  //               waited on), or the folder's file system has no unnamed
  //               files: nothing was made; copyItem to a temporary name is
  //               the way left.
  //   EMFILE, ENFILE  no descriptor left to hold it: the same way is left.
  //   otherwise   the errno of the failed call; nothing was made.
  Result<std::unique_ptr<UnnamedFile>> copyUnnamed(const std::filesystem::path& from,
                                                   const std::filesystem::path& folder) {
    lastCopy_ = {};
    if (Status copied = copy(from, folder, CopyForm::unnamedHeld, copiesTell_, lastCopy_);
        !copied) {
      lastCopy_.unnamed.reset();  // a wrapper's failure after the copy: it goes
      return copied.error();
    }
    return std::move(lastCopy_.unnamed);
  }

  // Gives the unnamed file `file` the name `to` (whose parent must be the
  // folder it was made in), never replacing anything, and closes it:
  // afterwards `to` is the file, or nothing changed. The name is durable
  // once the folder is flushed (flushFolder). Errors: EEXIST when an item
  // already stands at `to` (also a dangling link): it is left as it was,
  // and the file stays unnamed; any other errno of the failed call, the
  // file unnamed (a close that failed after the name was made takes the
  // name away again: the last writes may not have reached the file).
  Status nameUnnamed(UnnamedFile& file, const std::filesystem::path& to) { return name(file, to); }

  // The notes of what the last copy (copyItem, copyFileNoReplace,
  // copyUnnamed) left out: one line each, "PATH: NAME", PATH the source item
  // inside the copied item. Taken: a second call, or one after a copy that
  // left nothing out, answers none.
  std::vector<std::string> takeCopyNotes() { return std::exchange(lastCopy_.notes, {}); }

  // The extended attributes that the last copy read, when it copied a
  // regular file (CopyReport::attributes): a check of the copy holds them
  // to each other without reading either file again. Taken, as the notes
  // are.
  std::optional<CopiedAttributes> takeCopiedAttributes() {
    return std::exchange(lastCopy_.attributes, std::nullopt);
  }

  // From now on, the copies (copyItem, copyFileNoReplace, copyUnnamed) tell
  // `progress` what they copy and stop when it asks them to
  // (platform/copy_progress.h); null ends that. `progress` must outlive its setting. By default
  // nothing is told and no copy stops part-way.
  void setCopyProgress(CopyProgress* progress) { copiesTell_ = progress; }

  // Gives the item at `from` the name `to` only when nothing exists there,
  // atomically: afterwards either `to` is the item that was at `from` and
  // `from` is gone, or nothing changed (EEXIST when `to` exists). Works for
  // files, links and folders in the same file system.
  Status linkNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    return moveItem(from, to, Replace::never, nullptr);
  }

  // Renames `from` to `to`, atomically replacing any file at `to`, then
  // flushes the containing folder so that the new name is durable (a failed
  // flush is an Error, with the rename made).
  Status replaceItem(const std::filesystem::path& from, const std::filesystem::path& to) {
    return moveItem(from, to, Replace::always, nullptr);
  }

  // Like replaceItem, but only while the item at `to` (links followed) is
  // still `expected` (sameVersion): another writer may have changed it since
  // it was read. The check and the rename are made while `to` is locked (an
  // exclusive flock, waited for a few seconds at most), so that a writer that
  // locks the file while it reads and replaces it, and after taking the lock
  // makes sure that it still has the file at `to`, never loses its change;
  // any other change is caught up to the moment of the rename.
  // Errors: ESTALE when `to` is no longer `expected` (or is gone): nothing
  // was renamed, `from` stays. EWOULDBLOCK when the lock was not had in time.
  Status replaceItemIfUnchanged(const std::filesystem::path& from, const std::filesystem::path& to,
                                const ItemInfo& expected) {
    return moveItem(from, to, Replace::ifUnchanged, &expected);
  }

  // Flushes everything written so far on the file system that holds `path`
  // (the data and the names of every file on it). An Error when the flush
  // failed, or when the system reports that earlier writes to that file
  // system never reached the disk (EIO): what was written is then not known
  // to be there.
  Status syncFileSystem(const std::filesystem::path& path) {
    return flush(path, Flush::fileSystem);
  }

  // Flushes the folder at `folder` itself, so that the names made, changed or
  // removed in it so far are durable (not the data of the files they name).
  // Success on a file system that cannot flush a folder: its names are as
  // durable as they get.
  Status flushFolder(const std::filesystem::path& folder) { return flush(folder, Flush::folder); }

 private:
  CopyProgress* copiesTell_ = nullptr;
  CopyReport lastCopy_;
};

// Forwards every operation to another file system. A wrapper derives from it
// and overrides only the operations it changes, for example to fail the
// second copy with ENOSPC.
class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& target) : target_(target) {}

  std::filesystem::path homeDirectory() override { return target_.homeDirectory(); }
  Result<std::unique_ptr<PrivateFolder>> makePrivateFolder() override {
    return target_.makePrivateFolder();
  }
  Result<ItemInfo> lookAt(const std::filesystem::path& p, Look look) override {
    return target_.lookAt(p, look);
  }
  Result<std::vector<std::string>> directoryEntries(const std::filesystem::path& p) override {
    return target_.directoryEntries(p);
  }
  Result<std::unique_ptr<FileText>> readContents(const std::filesystem::path& p,
                                                 std::uintmax_t maxBytes, Hold hold) override {
    return target_.readContents(p, maxBytes, hold);
  }
  Result<bool> compareContents(const std::filesystem::path& p,
                               const ComparedContent& compared) override {
    return target_.compareContents(p, compared);
  }
  Result<std::vector<ExtendedAttribute>> extendedAttributes(
      const std::filesystem::path& p) override {
    return target_.extendedAttributes(p);
  }
  Result<VolumeInfo> volumeOf(const std::filesystem::path& p,
                              const VolumeQuestions& asked) override {
    return target_.volumeOf(p, asked);
  }
  Status createDirectories(const std::filesystem::path& p) override {
    return target_.createDirectories(p);
  }
  Status copy(const std::filesystem::path& from, const std::filesystem::path& to, CopyForm form,
              CopyProgress* progress, CopyReport& report) override {
    return target_.copy(from, to, form, progress, report);
  }
  Status name(UnnamedFile& file, const std::filesystem::path& to) override {
    return target_.name(file, to);
  }
  std::unique_ptr<FolderHold> holdFolders(std::span<const std::filesystem::path> folders) override {
    return target_.holdFolders(folders);
  }
  Status writeNewFile(const std::filesystem::path& to, const FileContent& content,
                      mode_t mode) override {
    return target_.writeNewFile(to, content, mode);
  }
  Status moveItem(const std::filesystem::path& from, const std::filesystem::path& to,
                  Replace replace, const ItemInfo* expected) override {
    return target_.moveItem(from, to, replace, expected);
  }
  Status removeItem(const std::filesystem::path& p) override { return target_.removeItem(p); }
  Status flush(const std::filesystem::path& p, Flush scope) override {
    return target_.flush(p, scope);
  }

 protected:
  FileSystem& target() { return target_; }

 private:
  FileSystem& target_;
};

}  // namespace tarvo
