// A temporary home set as HOME, the real services, and a log the test reads.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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

inline constexpr const char* sourceID = "com.quendale.DravikPro";
inline constexpr const char* targetID = "com.brevan.TarvoPDFPro.mas";
inline constexpr const char* basicTargetID = "com.brevan.TarvoPDF.retail";

class MigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("HOME")) savedHome_ = old;
    setenv("HOME", home.home().c_str(), 1);
  }
  void TearDown() override {
    if (savedHome_) {
      setenv("HOME", savedHome_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

  // The real services, or `files` in their place (a fault-injecting wrapper).
  Platform platform() { return platformWith(realFiles); }
  Platform platformWith(FileSystem& files) {
    return Platform{files, workspace, processes, log, accounts};
  }

  static void write(const std::filesystem::path& path, const std::string& bytes) {
    TestHome::writeFile(path, bytes);
  }
  // A well-formed property list whose root is a dictionary, not an array.
  static std::string dictionaryRootPlist() {
    std::string text = TestHome::xmlStringArray({});
    return text.replace(text.find("<array/>"), 8, "<dict/>");
  }
  static std::string read(const std::filesystem::path& path) { return TestHome::readFile(path); }

  TestHome home;
  PosixFileSystem realFiles;
  PosixWorkspace workspace{realFiles, {}};
  PosixProcessRunner processes;
  MemoryLog log;
  PosixAccounts accounts{realFiles};

 private:
  std::optional<std::string> savedHome_;
};

}  // namespace tarvo::testing
