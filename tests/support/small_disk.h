// A small file system mounted over a folder for one test: a tmpfs of a given
// size, so that a run into it can be made not to fit, or a file system of a
// given kind on a loop device (ext4, xfs with block sharing, btrfs, btrfs
// mounted without access lists), so that a copy can be tried on each. Mounting takes root:
// the first one made in a process moves the process into a mount namespace
// of its own (with every mount private), so that nothing is seen outside
// it, and children started later (tarvo-migrate) share it.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/text.h"

namespace tarvo::testing {

class SmallDisk {
 public:
  // Mounts a tmpfs of `bytes` over `folder` (made when missing). Check
  // skipReason() before using it.
  SmallDisk(const std::filesystem::path& folder, std::uintmax_t bytes, bool tmpfs = true)
      : folder_(folder) {
    if (::geteuid() != 0) {
      skip_ = "mounting a small file system takes root";
      return;
    }
    static const int isolated = [] {
      if (::unshare(CLONE_NEWNS) != 0) return errno;
      return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ? 0 : errno;
    }();
    if (isolated != 0) {
      skip_ = joined("no mount namespace of its own: ", std::strerror(isolated));
      return;
    }
    std::filesystem::create_directories(folder);
    if (!tmpfs) return;
    const std::string options = joined("size=", bytes, ",mode=0755");
    if (::mount("tarvo-small-disk", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      skip_ = joined("no tmpfs: ", std::strerror(errno));
      return;
    }
    mounted_ = true;
  }
  enum class Kind { ext4, xfs, btrfs, btrfsWithoutAccessLists };
  // Makes a file system of `kind` in the image file `image` (300 MiB: xfs
  // wants no less) and mounts it over `folder` through a loop device.
  SmallDisk(Kind kind, const std::filesystem::path& image, const std::filesystem::path& folder)
      : SmallDisk(folder, 0, false) {
    if (!skip_.empty()) return;
    if (std::FILE* made = std::fopen(image.c_str(), "wb")) {
      std::fclose(made);
    }
    std::filesystem::resize_file(image, std::uintmax_t{300} << 20);
    const std::string make =
        kind == Kind::xfs    ? joined("mkfs.xfs -q -f -m reflink=1 '", image.native(), "'")
        : kind == Kind::ext4 ? joined("mkfs.ext4 -q -F '", image.native(), "'")
                             : joined("mkfs.btrfs -q -f '", image.native(), "'");
    const std::string options = kind == Kind::btrfsWithoutAccessLists ? "loop,noacl" : "loop";
    if (std::system((make + " >/dev/null 2>&1").c_str()) != 0) {
      skip_ = joined("no ", make);
      return;
    }
    const std::string mount = joined("mount -o ", options, " '", image.native(), "' '",
                                     folder.native(), "' >/dev/null 2>&1");
    if (std::system(mount.c_str()) != 0) {
      skip_ = "no loop device to mount on";
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) (void)::umount2(folder_.c_str(), MNT_DETACH);  // the namespace goes with us
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Empty when mounted; else why not, for GTEST_SKIP.
  const std::string& skipReason() const { return skip_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string skip_;
};

}  // namespace tarvo::testing
