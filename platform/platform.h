// The platform services handed down from the top of each front end.
//
// A Platform is a set of references; whoever made it owns the services and
// keeps them alive for as long as the Platform is used. RealPlatform owns the
// real implementations, chosen once at start-up.
#pragma once

#include <memory>

#include "platform/accounts.h"
#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/workspace.h"

namespace tarvo {

struct Platform {
  FileSystem& files;
  Workspace& workspace;
  ProcessRunner& processes;
  Log& log;
  Accounts& accounts;
};

// The real services: POSIX file system, workspace, child processes and
// accounts, and a log on the given stream (standard output by default).
class RealPlatform {
 public:
  explicit RealPlatform(std::FILE* logStream = stdout);
  ~RealPlatform();
  RealPlatform(const RealPlatform&) = delete;
  RealPlatform& operator=(const RealPlatform&) = delete;

  Platform platform() { return Platform{*files_, *workspace_, *processes_, *log_, *accounts_}; }

 private:
  std::unique_ptr<FileSystem> files_;
  std::unique_ptr<Workspace> workspace_;
  std::unique_ptr<ProcessRunner> processes_;
  std::unique_ptr<Log> log_;
  std::unique_ptr<Accounts> accounts_;
};

}  // namespace tarvo
