// The file system, as the assistant's logic uses it.
//
// One interface with small, primitive operations, so that a test can swap the
// whole of it or wrap the real one and fail a single call (see
// ForwardingFileSystem). The real implementation is PosixFileSystem, made once
// at start-up and handed down; nothing reaches for a global.
//
// Expected answers are not errors: "nothing there" is a false, an empty
// optional, or (itemInfo, fileInfo) an Error for which isAbsent() holds.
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
// Threads: an implementation may be called from one thread at a time.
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

namespace tarvo {

// What a new file is to hold: bytes at hand, or text made piece by piece
// while the file is written, so that a large file is never held whole.
class FileContent {
 public:
  // Takes one piece; false when the write failed and no more is wanted.
  using Put = std::function<bool(std::string_view piece)>;
  // Hands every piece to `put`, in order, and stops when `put` returns false.
  using Producer = std::function<void(const Put& put)>;

  // The bytes are referred to, not copied: they must outlive the content.
  FileContent(std::string_view bytes) : bytes_(bytes) {}    // NOLINT: bytes convert implicitly
  FileContent(const std::string& bytes) : bytes_(bytes) {}  // NOLINT
  FileContent(const char* bytes) : bytes_(bytes) {}         // NOLINT
  explicit FileContent(Producer producer) : producer_(std::move(producer)) {}

  // The most bytes the content may make. More is an error: writeTo stops
  // and answers false, and FileSystem::writeNewFile fails with EFBIG and
  // leaves no file, so that nothing is written that could not be read back.
  FileContent& limitedTo(std::uintmax_t maxBytes) {
    limit_ = maxBytes;
    return *this;
  }

  // Hands the pieces to `put`; false when the content went over its limit
  // (nothing beyond the limit was handed over).
  bool writeTo(const Put& put) const {
    std::uintmax_t made = 0;
    bool within = true;
    const Put bounded = [&](std::string_view piece) {
      if (piece.size() > limit_ - made) {
        within = false;
        return false;
      }
      made += piece.size();
      return put(piece);
    };
    if (producer_) {
      producer_(bounded);
    } else if (!bytes_.empty()) {
      (void)bounded(bytes_);
    }
    return within;
  }

 private:
  std::string_view bytes_;
  Producer producer_;
  std::uintmax_t limit_ = UINTMAX_MAX;
};

// The whole content of a file, for a reader that goes through it about once
// from start to end (FileSystem::readFileText): bytes in memory of their own,
// or a read-only mapping of the file, which copies nothing into fresh memory
// and lets go of the pages the reader has passed.
class FileText {
 public:
  FileText() = default;
  explicit FileText(std::string held) : held_(std::move(held)), bytes_(held_) {}
  virtual ~FileText() = default;
  FileText(const FileText&) = delete;
  FileText& operator=(const FileText&) = delete;

  // Valid while the object lives.
  std::string_view bytes() const { return bytes_; }
  // The reader is done with the bytes before `offset` for now: the memory
  // they take may be given back. They stay readable (a mapping reads them
  // from the file again when they are looked at).
  virtual void passed(std::size_t offset) { (void)offset; }
  // Asked once the bytes are read: success when they were the file's
  // content all along; else the Error to report instead of what was read
  // (a mapped file cut short meanwhile, whose missing part read as zeros).
  virtual Status intact() const { return {}; }

 protected:
  void setBytes(std::string_view bytes) { bytes_ = bytes; }

 private:
  std::string held_;
  std::string_view bytes_;
};

// What lstat tells of an item, the item itself (a link is not followed).
enum class ItemKind { file, folder, link, other };
struct ItemInfo {
  ItemKind kind = ItemKind::other;
  std::uintmax_t size = 0;               // bytes; for a link the length of its text
  std::int64_t modifiedNanoseconds = 0;  // modification time since the epoch
  std::uint64_t device = 0, inode = 0;   // identity: the same pair is the same item
  // The bytes the item takes on its disk (its blocks): less than `size` for
  // a file with holes, 0 for a file whose data is inline or not yet written.
  std::uintmax_t allocatedBytes = 0;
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

class FileSystem {
 public:
  virtual ~FileSystem() = default;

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

  // True when an item of any kind exists at `path`, a symbolic link included
  // (even one whose target is missing).
  virtual bool itemExists(const std::filesystem::path& path) = 0;

  // The item at `path` itself (lstat). An Error for which isAbsent() holds
  // when nothing is there; any other Error (EACCES...) means the system
  // refuses to say, which is not the same as absent.
  virtual Result<ItemInfo> itemInfo(const std::filesystem::path& path) = 0;

  // The item at `path` with symbolic links followed (stat): for a file read
  // through a link, that file. Errors as for itemInfo.
  virtual Result<ItemInfo> fileInfo(const std::filesystem::path& path) = 0;

  // itemInfo of each of `names` directly in `folder`, in order. The real
  // file system opens the folder once, looks at many names at once on
  // several threads, and makes no path (a rerun looks at every name of both
  // sides); the default asks one after another through itemInfo, so that a
  // wrapper that changes itemInfo changes this too. A name that is simply
  // absent may get an Error without a description (isAbsent holds): the
  // usual answer costs no text. Memory that runs out on any thread is
  // std::bad_alloc on the caller's, once every thread has ended.
  virtual std::vector<Result<ItemInfo>> itemsIn(const std::filesystem::path& folder,
                                                std::span<const std::string> names);

  // None when nothing exists at `path`; otherwise whether the item, with
  // symbolic links followed, is a folder.
  virtual std::optional<bool> isDirectory(const std::filesystem::path& path) = 0;

  // The names of the entries directly inside the folder, without "." and
  // "..", in the order the file system lists them.
  virtual Result<std::vector<std::string>> directoryEntries(
      const std::filesystem::path& folder) = 0;

  // The whole content of the regular file at `path` (links followed), when
  // it holds at most `maxBytes` bytes. Only a regular file is opened for
  // reading: anything else (a device, a pipe, a socket, a folder) is refused
  // with an Error before it is opened, and no open waits for anything. A
  // larger file is an error (EFBIG) found without reading or reserving more
  // than that, so that a huge or sparse file costs nothing; so is running
  // out of memory on the way (ENOMEM).
  virtual Result<std::string> readFile(const std::filesystem::path& path,
                                       std::uintmax_t maxBytes) = 0;
  // The same content, for reading once through: the same files are read,
  // with the same limit and errors, but the real file system maps the file
  // read-only instead of copying it into memory (a file on a file system
  // that cannot be mapped is read as readFile reads it). A file cut short
  // while it is mapped does not end the process: intact() then says so.
  virtual Result<std::unique_ptr<FileText>> readFileText(const std::filesystem::path& path,
                                                         std::uintmax_t maxBytes) = 0;

  // The size in bytes of the regular file at `path`, symbolic links followed;
  // none when nothing is there, a link dangles or the item is not a regular
  // file. Lets a report count bytes without reading the file.
  virtual std::optional<std::uintmax_t> fileSize(const std::filesystem::path& path) = 0;

  // Whether the two regular files hold the same bytes. Read in chunks of a
  // fixed size, so memory does not grow with the files; an Error when either
  // is not a regular file or cannot be read, whose path is that file's.
  virtual Result<bool> sameFileContents(const std::filesystem::path& a,
                                        const std::filesystem::path& b) = 0;

  // Whether the regular file at `path` holds exactly the bytes `content`
  // makes, read and compared piece by piece, so that memory does not grow
  // with the file; the content is made only as far as it agrees. An Error
  // when the file is not a regular file or cannot be read.
  virtual Result<bool> holdsExactly(const std::filesystem::path& path,
                                    const FileContent& content) = 0;

  // The text of the symbolic link at `path` (the link itself, never
  // followed), or none when the item is not a symbolic link or cannot be
  // read. Lets a comparison treat a copied link as the link it is.
  virtual std::optional<std::string> symbolicLinkTarget(const std::filesystem::path& path) = 0;

  // The permission bits (with the set-id and sticky bits) of the item at
  // `path`, symbolic links followed; none when nothing is there or a link
  // dangles. Lets a replacement keep the mode of the file it replaces.
  virtual std::optional<mode_t> permissionBits(const std::filesystem::path& path) = 0;

  // The extended attributes of the item at `path` itself (a link is not
  // followed), every namespace this process can read, in the order the file
  // system lists them; empty where the file system has none. An Error when
  // they cannot be read.
  virtual Result<std::vector<ExtendedAttribute>> extendedAttributes(
      const std::filesystem::path& path) = 0;

  // The free space of the file system that holds `path`, or of the nearest
  // folder above it that exists (a folder still to be made lands there).
  virtual Result<FreeSpace> freeSpace(const std::filesystem::path& path) = 0;

  // Whether a copy of the regular file `file` into the folder `folder` (or
  // the nearest folder above it that exists) shares the file's blocks (a
  // clone: the same file system, and one that shares blocks between files),
  // so that it takes no space of its own. Tried, not guessed: a clone is
  // made into an unnamed file and thrown away. False when it cannot tell.
  virtual bool copiesShareBlocks(const std::filesystem::path& file,
                                 const std::filesystem::path& folder) = 0;

  // Creates the folder and any missing parents. Success when the folder exists
  // afterwards (also when it existed before). Each folder it makes is durable
  // in its parent when it returns (the parent is flushed), so that what is
  // later named inside it and flushed survives a power cut; a failed flush
  // is an Error.
  virtual Status createDirectories(const std::filesystem::path& folder) = 0;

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
  virtual Status copyItem(const std::filesystem::path& from, const std::filesystem::path& to) = 0;

  // Copies the regular file at `from` to the new name `to` in one step: the
  // copy is made as an unnamed file in to's folder, with what copyItem keeps
  // (bytes, permission bits without set-ID bits, times, extended attributes
  // and access control lists, holes), flushed to stable
  // storage, and only then given the name `to`, never replacing anything.
  // Afterwards either `to` is the whole copy or nothing was created: there
  // is no temporary name, and a process killed part-way leaves nothing at
  // all. The name itself is durable once to's folder is flushed
  // (flushFolder). For a single file: a batch of copies is made durable more
  // cheaply with copyItem, one syncFileSystem and linkNoReplace.
  // Errors:
  //   EEXIST      an item already exists at `to` (also a dangling link); it
  //               is left as it was.
  //   EOPNOTSUPP  this copy cannot be made this way: `from` is not a regular
  //               file (a folder, a symbolic link, a pipe...; never followed,
  //               never waited on), or to's file system has no unnamed files.
  //               Nothing was created; copyItem to a temporary name and
  //               linkNoReplace is the way left.
  //   otherwise   the errno of the failed call, nothing left under `to`.
  virtual Status copyFileNoReplace(const std::filesystem::path& from,
                                   const std::filesystem::path& to) = 0;

  // The notes of what the last copy (copyItem, copyFileNoReplace) left out:
  // one line each, "PATH: NAME", PATH the source item inside the copied
  // item. Taken: a second call, or one after a copy that left nothing out,
  // answers none.
  virtual std::vector<std::string> takeCopyNotes() = 0;

  // Writes `content` to the new file `to`, which must not exist, with the
  // given permission bits, and flushes it to stable storage before returning.
  // A failed write removes the file again.
  virtual Status writeNewFile(const std::filesystem::path& to, const FileContent& content,
                              mode_t mode) = 0;

  // Gives the item at `from` the name `to` only when nothing exists there,
  // atomically: afterwards either `to` is the item that was at `from` and
  // `from` is gone, or nothing changed (EEXIST when `to` exists). Works for
  // files, links and folders in the same file system.
  virtual Status linkNoReplace(const std::filesystem::path& from,
                               const std::filesystem::path& to) = 0;

  // Renames `from` to `to`, atomically replacing any file at `to`, then
  // flushes the containing folder so that the new name is durable (a failed
  // flush is an Error, with the rename made).
  virtual Status replaceItem(const std::filesystem::path& from,
                             const std::filesystem::path& to) = 0;

  // Like replaceItem, but only while the item at `to` (links followed) is
  // still `expected` (sameVersion): another writer may have changed it since
  // it was read. The check and the rename are made while `to` is locked (an
  // exclusive flock, waited for a few seconds at most), so that a writer that
  // locks the file while it reads and replaces it, and after taking the lock
  // makes sure that it still has the file at `to`, never loses its change;
  // any other change is caught up to the moment of the rename.
  // Errors: ESTALE when `to` is no longer `expected` (or is gone): nothing
  // was renamed, `from` stays. EWOULDBLOCK when the lock was not had in time.
  virtual Status replaceItemIfUnchanged(const std::filesystem::path& from,
                                        const std::filesystem::path& to,
                                        const ItemInfo& expected) = 0;

  // Removes the item at `path`; a folder with its contents. Symbolic links are
  // removed, never followed.
  virtual Status removeItem(const std::filesystem::path& path) = 0;

  // Flushes everything written so far on the file system that holds `path`
  // (the data and the names of every file on it). An Error when the flush
  // failed, or when the system reports that earlier writes to that file
  // system never reached the disk (EIO): what was written is then not known
  // to be there.
  virtual Status syncFileSystem(const std::filesystem::path& path) = 0;

  // Flushes the folder at `folder` itself, so that the names made, changed or
  // removed in it so far are durable (not the data of the files they name).
  // Success on a file system that cannot flush a folder: its names are as
  // durable as they get.
  virtual Status flushFolder(const std::filesystem::path& folder) = 0;
  // From now on, copyItem and copyFileNoReplace tell `progress` what they
  // copy and stop when it asks them to (platform/copy_progress.h); null
  // ends that. `progress` must outlive its setting. By default nothing is
  // told and no copy stops part-way.
  virtual void setCopyProgress(CopyProgress* /*progress*/) {}
};

// Forwards every call to another file system. Tests derive from it to change
// one call, for example to fail the second copy with ENOSPC.
class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& target) : target_(target) {}

  std::filesystem::path homeDirectory() override { return target_.homeDirectory(); }
  Result<std::unique_ptr<PrivateFolder>> makePrivateFolder() override {
    return target_.makePrivateFolder();
  }
  bool itemExists(const std::filesystem::path& p) override { return target_.itemExists(p); }
  Result<ItemInfo> itemInfo(const std::filesystem::path& p) override { return target_.itemInfo(p); }
  Result<ItemInfo> fileInfo(const std::filesystem::path& p) override { return target_.fileInfo(p); }
  std::optional<bool> isDirectory(const std::filesystem::path& p) override {
    return target_.isDirectory(p);
  }
  Result<std::vector<std::string>> directoryEntries(const std::filesystem::path& p) override {
    return target_.directoryEntries(p);
  }
  Result<std::string> readFile(const std::filesystem::path& p, std::uintmax_t maxBytes) override {
    return target_.readFile(p, maxBytes);
  }
  Result<std::unique_ptr<FileText>> readFileText(const std::filesystem::path& p,
                                                 std::uintmax_t maxBytes) override {
    return target_.readFileText(p, maxBytes);
  }
  std::optional<std::uintmax_t> fileSize(const std::filesystem::path& p) override {
    return target_.fileSize(p);
  }
  Result<bool> sameFileContents(const std::filesystem::path& a,
                                const std::filesystem::path& b) override {
    return target_.sameFileContents(a, b);
  }
  Result<bool> holdsExactly(const std::filesystem::path& p, const FileContent& content) override {
    return target_.holdsExactly(p, content);
  }
  std::optional<std::string> symbolicLinkTarget(const std::filesystem::path& p) override {
    return target_.symbolicLinkTarget(p);
  }
  std::optional<mode_t> permissionBits(const std::filesystem::path& p) override {
    return target_.permissionBits(p);
  }
  Result<std::vector<ExtendedAttribute>> extendedAttributes(
      const std::filesystem::path& p) override {
    return target_.extendedAttributes(p);
  }
  Result<FreeSpace> freeSpace(const std::filesystem::path& p) override {
    return target_.freeSpace(p);
  }
  bool copiesShareBlocks(const std::filesystem::path& file,
                         const std::filesystem::path& folder) override {
    return target_.copiesShareBlocks(file, folder);
  }
  Status createDirectories(const std::filesystem::path& p) override {
    return target_.createDirectories(p);
  }
  Status copyItem(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return target_.copyItem(from, to);
  }
  Status copyFileNoReplace(const std::filesystem::path& from,
                           const std::filesystem::path& to) override {
    return target_.copyFileNoReplace(from, to);
  }
  std::vector<std::string> takeCopyNotes() override { return target_.takeCopyNotes(); }
  Status writeNewFile(const std::filesystem::path& to, const FileContent& content,
                      mode_t mode) override {
    return target_.writeNewFile(to, content, mode);
  }
  Status linkNoReplace(const std::filesystem::path& from,
                       const std::filesystem::path& to) override {
    return target_.linkNoReplace(from, to);
  }
  Status replaceItem(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return target_.replaceItem(from, to);
  }
  Status replaceItemIfUnchanged(const std::filesystem::path& from, const std::filesystem::path& to,
                                const ItemInfo& expected) override {
    return target_.replaceItemIfUnchanged(from, to, expected);
  }
  Status removeItem(const std::filesystem::path& p) override { return target_.removeItem(p); }
  Status syncFileSystem(const std::filesystem::path& p) override {
    return target_.syncFileSystem(p);
  }
  Status flushFolder(const std::filesystem::path& p) override { return target_.flushFolder(p); }
  void setCopyProgress(CopyProgress* progress) override { target_.setCopyProgress(progress); }

 protected:
  FileSystem& target() { return target_; }

 private:
  FileSystem& target_;
};

}  // namespace tarvo
