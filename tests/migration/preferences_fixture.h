// A test home with HOME and TMPDIR pointing into it, the real platform
// services with a memory log, and helpers for preferences domains and small
// stand-in tools written as shell scripts.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/platform.h"
#include "platform/posix_accounts.h"
#include "platform/posix_file_system.h"
#include "platform/posix_process.h"
#include "platform/posix_workspace.h"
#include "plist/plist.h"
#include "tests/support/test_home.h"

namespace tarvo::testing {

inline const std::filesystem::path realDefaultsTool =
    std::filesystem::path(TARVO_LIBEXEC_DIR) / "defaults";

// Sets an environment variable for the lifetime of the object.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class PreferencesFixture : public ::testing::Test {
 protected:
  PreferencesFixture()
      : homeVariable_("HOME", home.home().string()),
        temporaryVariable_("TMPDIR", makeFolder(home.home() / "tmp").string()),
        workspace_(files, {}) {}

  // Every way out of the step leaves nothing in the temporary folder.
  void TearDown() override { expectTemporaryFolderEmpty(); }

  void expectTemporaryFolderEmpty() {
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(temporaryFolder())) {
      left.push_back(entry.path().filename().string());
    }
    EXPECT_TRUE(left.empty()) << "left in the temporary folder: " << ::testing::PrintToString(left);
  }

  std::filesystem::path temporaryFolder() const { return home.home() / "tmp"; }

  // Stores `preferences` as the domain of `bundleID`, in its container.
  void writeDomain(const std::string& bundleID, const plist::Value& preferences) {
    TestHome::writeFile(home.preferencesFile(bundleID), plist::writeXml(preferences));
  }

  std::optional<plist::Value> readDomain(const std::string& bundleID) {
    if (!std::filesystem::exists(home.preferencesFile(bundleID))) return std::nullopt;
    Result<plist::Parsed> parsed = plist::parse(TestHome::readFile(home.preferencesFile(bundleID)));
    EXPECT_TRUE(parsed.ok());
    if (!parsed) return std::nullopt;
    return parsed->root;
  }

  // A tool written as a shell script; "$1" is the verb, "$2" the domain, "$3"
  // the file. @REAL@ stands for the real tool, @RECORD@ for recordFile().
  std::filesystem::path writeTool(const std::string& name, std::string body) {
    replaceAll(body, "@REAL@", realDefaultsTool.string());
    replaceAll(body, "@RECORD@", recordFile().string());
    const std::filesystem::path path = makeFolder(home.home() / "tools") / name;
    TestHome::writeFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    return path;
  }

  std::filesystem::path recordFile() const { return home.home() / "record.txt"; }
  std::string record() const {
    return std::filesystem::exists(recordFile()) ? TestHome::readFile(recordFile()) : "";
  }

  static std::filesystem::path makeFolder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    return folder;
  }

  static void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }

  TestHome home;

 private:
  ScopedEnvironment homeVariable_;
  ScopedEnvironment temporaryVariable_;

 protected:
  PosixFileSystem files;
  MemoryLog log;
  PosixProcessRunner processes;

 private:
  PosixWorkspace workspace_;
  PosixAccounts accounts_{files};

 protected:
  Platform platform{files, workspace_, processes, log, accounts_};
};

inline plist::Value integer(std::int64_t v) { return plist::Integer::fromSigned(v); }

// {"languageEnum": value}
inline plist::Value ocrEntry(plist::Value languageEnum) {
  plist::Dictionary d;
  d.set("languageEnum", std::move(languageEnum));
  return d;
}

}  // namespace tarvo::testing

namespace tarvo::plist {
// Failures show values as XML.
inline void PrintTo(const Value& value, std::ostream* out) { *out << "\n" << writeXml(value); }
}  // namespace tarvo::plist
