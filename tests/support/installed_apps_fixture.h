// A real temporary home with the real file system and workspace, searched in
// the home's Applications folder only (never the machine's /Applications).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/log.h"
#include "platform/platform.h"
#include "platform/posix_accounts.h"
#include "platform/posix_file_system.h"
#include "platform/posix_process.h"
#include "platform/posix_workspace.h"
#include "tests/support/test_home.h"

namespace tarvo::testing {

// Points HOME at the test home for the lifetime of the object: the real file
// system reads the home folder from there.
class ScopedHome {
 public:
  explicit ScopedHome(const std::filesystem::path& home) {
    if (const char* old = std::getenv("HOME")) old_ = old;
    setenv("HOME", home.c_str(), 1);
  }
  ~ScopedHome() {
    if (old_) {
      setenv("HOME", old_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

 private:
  std::optional<std::string> old_;
};

// An application description with the fields most tests set.
inline AppSpec app(std::string bundleID, std::string name = "Dravik", std::string version = "1.0") {
  AppSpec a;
  a.bundleID = std::move(bundleID);
  a.name = std::move(name);
  a.version = std::move(version);
  return a;
}

// The same, changed by `change`.
template <class Change>
AppSpec app(std::string bundleID, Change change) {
  AppSpec a = app(std::move(bundleID));
  change(a);
  return a;
}

class DiscoveryTest : public ::testing::Test {
 protected:
  TestHome home;
  ScopedHome scopedHome{home.home()};
  PosixFileSystem files;
  PosixWorkspace workspace{files, {home.applicationsFolder()}};
  PosixProcessRunner processes;
  MemoryLog log;
  PosixAccounts accounts{files};
  Platform platform{files, workspace, processes, log, accounts};
};

}  // namespace tarvo::testing
