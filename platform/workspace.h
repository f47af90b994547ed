// The workspace: installed application bundles, running applications, and
// launching an application.
//
// Application bundles are folders whose names end in ".app" and that hold
// "Contents/Info.plist". PosixWorkspace searches its application folders in
// order (by default /Applications, /Applications/Setapp, HOME/Applications),
// each one level deep with entries in byte order of their names; the first
// bundle whose CFBundleIdentifier equals the identifier exactly is the
// system's choice.
//
// Threads: the workspace is called on the main thread. RunningApplication's
// isTerminated() may be called from any thread at any time.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plist/plist.h"

namespace tarvo {

// An opened application bundle.
struct Bundle {
  std::filesystem::path url;
  // Contents/Info.plist when it parses with a dictionary root, else none.
  std::optional<plist::Dictionary> infoDictionary;
};

// One running process of an application, tracked from the moment the list of
// running applications was taken. Liveness is followed through a process
// handle opened with the list (a pidfd), never through a bare process id that
// the system could have given to another process meanwhile.
class RunningApplication {
 public:
  virtual ~RunningApplication() = default;

  // The CFBundleIdentifier of the bundle the executable lies in, or none.
  virtual std::optional<std::string> bundleIdentifier() const = 0;
  // Location of the application bundle.
  virtual std::filesystem::path bundleURL() const = 0;
  virtual pid_t processIdentifier() const = 0;
  // True once the process has exited (a zombie counts as exited). Safe to call
  // from any thread.
  virtual bool isTerminated() const = 0;
  // Asks the application to quit, as the user's Quit would (SIGTERM through
  // the process handle). The application may refuse. True when the request was
  // delivered.
  virtual bool terminate() = 0;
};

class Workspace {
 public:
  virtual ~Workspace() = default;

  // The location of an installed application bundle with this identifier, or none.
  virtual std::optional<std::filesystem::path> urlForApplication(
      std::string_view bundleIdentifier) = 0;

  // The bundle at `url`, or none when it cannot be opened (the folder does not exist).
  virtual std::optional<Bundle> openBundle(const std::filesystem::path& url) = 0;

  // A snapshot of the current user's running applications, in ascending
  // process id.
  virtual std::vector<std::shared_ptr<RunningApplication>> runningApplications() = 0;

  // Starts the application at `url` detached (its own session, standard
  // streams on /dev/null, no other descriptor of this process open in it) and
  // does not wait for it. Starts another instance even when one is running:
  // whether to is the caller's choice. True when it was started.
  virtual bool openApplication(const std::filesystem::path& url) = 0;
};

// Forwards every call to another workspace. Tests derive from it to change
// one answer, for example to see only the applications of one home.
class ForwardingWorkspace : public Workspace {
 public:
  explicit ForwardingWorkspace(Workspace& target) : target_(target) {}

  std::optional<std::filesystem::path> urlForApplication(std::string_view id) override {
    return target_.urlForApplication(id);
  }
  std::optional<Bundle> openBundle(const std::filesystem::path& url) override {
    return target_.openBundle(url);
  }
  std::vector<std::shared_ptr<RunningApplication>> runningApplications() override {
    return target_.runningApplications();
  }
  bool openApplication(const std::filesystem::path& url) override {
    return target_.openApplication(url);
  }

 protected:
  Workspace& target() { return target_; }

 private:
  Workspace& target_;
};

}  // namespace tarvo
