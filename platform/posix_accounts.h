// The user's accounts from the files of the home folder.
#pragma once

#include "platform/accounts.h"
#include "platform/file_system.h"

namespace tarvo {

class PosixAccounts : public Accounts {
 public:
  // Reads through `files`, which must outlive the object.
  explicit PosixAccounts(FileSystem& files) : files_(files) {}

  // True when HOME/Library/Preferences/MobileMeAccounts.plist (HOME:
  // files.homeDirectory() at the time of the call), read as a file of at most
  // plist::maxFileSize bytes, parses and its root dictionary holds a
  // non-empty array under "Accounts". A "Mobile Documents" folder alone signs
  // nobody in.
  bool ubiquityIdentityPresent() override;

 private:
  FileSystem& files_;
};

}  // namespace tarvo
