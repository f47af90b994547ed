// The iCloud sign-in check, against a real home folder.
#include "platform/posix_accounts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/posix_file_system.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/installed_apps_fixture.h"
#include "tests/support/test_home.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using testing::FaultFileSystem;
using testing::FileOperation;
using testing::ScopedHome;
using testing::TestHome;

// Puts different account files into a home folder of the test's own and asks PosixAccounts whether
// somebody is signed in. One test goes through the shapes the file can have, the other makes a
// single read fail and looks at which paths were read. Each test keeps one PosixAccounts while the
// file changes under it, so both depend on the answer being worked out again at each call.
class PosixAccountsTest : public ::testing::Test {
 protected:
  fs::path accountsFile() const {
    return home.home() / "Library" / "Preferences" / "MobileMeAccounts.plist";
  }

  TestHome home;
  ScopedHome scopedHome{home.home()};
  PosixFileSystem files;
};

TEST_F(PosixAccountsTest, SignedInOnlyWithANonEmptyAccountsArray) {
  PosixAccounts accounts(files);
  const std::string header =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
  struct Case {
    const char* what;
    // Without a value no file is written at all, which is another case than a file with damaged
    // content.
    std::optional<std::string> content;
    bool signedIn;
  };
  const Case cases[] = {
      {"no file", std::nullopt, false},
      {"one account", header + "<dict><key>Accounts</key><array><dict/></array></dict></plist>\n",
       true},
      {"no accounts", header + "<dict><key>Accounts</key><array/></dict></plist>\n", false},
      {"accounts not an array",
       header + "<dict><key>Accounts</key><string>a</string></dict></plist>\n", false},
      {"root not a dictionary", header + "<array><string>Accounts</string></array></plist>\n",
       false},
      {"damaged", header + "<dict><key>Accounts</key><array><dict/>", false},
  };
  for (const Case& c : cases) {
    std::error_code ignored;
    // Each case starts without the file, so that one without content is not answered by what an
    // earlier case wrote.
    fs::remove(accountsFile(), ignored);
    if (c.content) TestHome::writeFile(accountsFile(), *c.content);
    EXPECT_EQ(accounts.ubiquityIdentityPresent(), c.signedIn) << c.what;
  }
  // The Mobile Documents folder alone signs nobody in.
  fs::remove(accountsFile());
  fs::create_directories(home.mobileDocuments());
  EXPECT_FALSE(accounts.ubiquityIdentityPresent());
}

// The file is read through the file system it was given, anew for every
// question; a read that fails reads as signed out.
TEST_F(PosixAccountsTest, ReadsThroughItsFileSystemOnEveryCall) {
  home.setICloudSignedIn(true);
  FaultFileSystem faults(files);
  PosixAccounts accounts(faults);
  EXPECT_TRUE(accounts.ubiquityIdentityPresent());
  // The question above used the first read, so the second is the next one. Only that read fails;
  // the third finds the file again.
  faults.failCall(FileOperation::readFile, 2, EACCES);
  EXPECT_FALSE(accounts.ubiquityIdentityPresent());
  EXPECT_TRUE(accounts.ubiquityIdentityPresent());
  // Three questions make three reads of the same path, the failed one included.
  EXPECT_EQ(faults.pathsPassedTo(FileOperation::readFile),
            (std::vector<fs::path>(3, accountsFile())));

  // Changed under the same PosixAccounts: an answer kept from the last call would still say signed
  // in.
  home.setICloudSignedIn(false);
  EXPECT_FALSE(accounts.ubiquityIdentityPresent());
}

}  // namespace
}  // namespace tarvo
