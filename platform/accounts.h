// The user's accounts, as far as the assistant asks about them: whether the
// user is signed in to iCloud, which decides whether the iCloud containers
// are looked at.
//
// The real implementation is PosixAccounts; a Platform carries the one made
// at start-up, and a plan asks the same one as a run.
//
// Threads: like the file system it reads through, one caller at a time.
#pragma once

namespace tarvo {

class Accounts {
 public:
  virtual ~Accounts() = default;

  // Whether the user is signed in to iCloud. Asked anew on every call.
  virtual bool ubiquityIdentityPresent() = 0;
};

}  // namespace tarvo
