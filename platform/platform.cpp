/*
 * Builds the POSIX services and hands them out as one owner; the file system is made first because
 * accounts and workspace are both constructed from it, and, being declared first, it is destroyed
 * last.
 */
#include "platform/platform.h"

#include "platform/posix_accounts.h"
#include "platform/posix_file_system.h"
#include "platform/posix_process.h"
#include "platform/posix_workspace.h"

namespace tarvo {

RealPlatform::RealPlatform(std::FILE* logStream)
    : files_(std::make_unique<PosixFileSystem>()),
      processes_(std::make_unique<PosixProcessRunner>()),
      log_(std::make_unique<StreamLog>(logStream)),
      accounts_(std::make_unique<PosixAccounts>(*files_)) {
  workspace_ = std::make_unique<PosixWorkspace>(
      *files_, PosixWorkspace::defaultApplicationFolders(files_->homeDirectory()));
}

RealPlatform::~RealPlatform() = default;

}  // namespace tarvo
