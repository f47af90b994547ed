// tarvo-migrate stopped by a signal inside a large file's copy: the stop is
// raised from within the copy itself (between two of its chunks), so the
// test needs no clock. The first SIGINT, SIGTERM or SIGHUP ends the run with
// 130, 143 or 129, the counts or the JSON report say it stopped, the
// unfinished copy is gone, and a rerun finishes the rest; a second signal
// ends the process at once.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "cli/options.h"
#include "cli/unattended_run.h"
#include "discovery/catalogue.h"
#include "platform/log.h"
#include "platform/posix_accounts.h"
#include "platform/posix_file_system.h"
#include "platform/posix_process.h"
#include "platform/posix_workspace.h"
#include "tests/support/home_workspace.h"
#include "tests/support/test_home.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using testing::AppSpec;
using testing::TestHome;

constexpr std::uintmax_t largeBytes = std::uintmax_t{64} << 20;
constexpr char largeName[] = "Large.pdf";
// A target that no test runs: running fake targets count for every home.
const std::string quietTarget = "com.brevan.TarvoPDFPro";

// Raises `signal` from inside a copy, after its `first` chunk; when `twice`,
// a second time at once.
class SignallingFileSystem : public ForwardingFileSystem {
 public:
  SignallingFileSystem(FileSystem& target, int signal, bool twice)
      : ForwardingFileSystem(target), raising_(signal, twice) {}

  Status copy(const fs::path& from, const fs::path& to, CopyForm form, CopyProgress* progress,
              CopyReport& report) override {
    raising_.inner = progress;
    return target().copy(from, to, form, progress != nullptr ? &raising_ : nullptr, report);
  }

 private:
  struct Raising : CopyProgress {
    Raising(int number, bool again) : signal(number), twice(again) {}
    void copied(std::uintmax_t bytes) override {
      inner->copied(bytes);
      ++chunks;
      if (chunks != first) return;
      std::raise(signal);
      if (twice) std::raise(signal);
    }
    bool stopRequested() const override { return inner->stopRequested(); }
    CopyProgress* inner = nullptr;
    int signal;
    bool twice;
    int chunks = 0;
    static constexpr int first = 3;
  };
  Raising raising_;
};

class StopOnSignalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* saved = std::getenv("HOME")) savedHome_ = saved;
    setenv("HOME", home_.home().c_str(), 1);
    AppSpec source;
    source.bundleID = sourceBundleIDs().at(0);
    home_.installApp(source);
    AppSpec target;
    target.bundleID = quietTarget;
    target.name = "Tarvo PDF Pro";
    home_.installApp(target);
    const fs::path library = home_.sourceLocalLibrary(source.bundleID);
    fs::create_directories(library);
    {
      std::ofstream out(library / largeName, std::ios::binary);
      const std::string chunk(std::size_t{1} << 20, 'p');
      for (std::uintmax_t i = 0; i < (largeBytes >> 20); ++i) {
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      }
    }
    TestHome::writeFile(library / "Small.pdf", "%PDF-1.4 small");
    TestHome::writeFile(library / "libraryManifest.plist",
                        TestHome::xmlStringArray({largeName, "Small.pdf"}));
  }
  void TearDown() override {
    if (savedHome_.empty()) {
      unsetenv("HOME");
    } else {
      setenv("HOME", savedHome_.c_str(), 1);
    }
  }

  // tarvo-migrate's run on `fileSystem`, standard output captured.
  int run(FileSystem& fileSystem, bool json, std::string& out) {
    ::testing::internal::CaptureStdout();
    const int status = runUncaptured(fileSystem, json);
    out = ::testing::internal::GetCapturedStdout();
    return status;
  }
  // The same with standard output thrown away, for a run that never returns:
  // the test framework's capture would leave its file behind.
  int runUncaptured(FileSystem& fileSystem, bool json) {
    const Platform services{fileSystem, workspace_, processes_, log_, accounts_};
    Options options;
    options.json = json;
    return runUnattended(services, options, ReportContext{});
  }

  fs::path targetLibrary() const { return home_.targetLocalLibrary(quietTarget); }

  TestHome home_;
  PosixFileSystem files_;
  PosixWorkspace everywhere_{files_, {home_.applicationsFolder()}};
  // Another test's target may run under the same id meanwhile.
  testing::HomeWorkspace workspace_{everywhere_, home_.home()};
  PosixProcessRunner processes_;
  MemoryLog log_;
  PosixAccounts accounts_{files_};
  std::string savedHome_;
};

TEST_F(StopOnSignalTest, TheFirstSignalStopsInsideAFileAndARerunFinishes) {
  struct Case {
    int signal;
    int status;
  };
  for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}, Case{SIGHUP, 129}}) {
    SCOPED_TRACE(c.signal);
    fs::remove_all(targetLibrary());
    SignallingFileSystem signalling(files_, c.signal, false);
    const std::size_t logBefore = log_.text().size();
    std::string report;
    EXPECT_EQ(run(signalling, true, report), c.status) << log_.text();
    EXPECT_NE(report.find("\"stopped\": true"), std::string::npos) << report;
    EXPECT_NE(report.find("\"exitStatus\": " + std::to_string(c.status)), std::string::npos)
        << report;
    // The unfinished copy is not there under any name; nothing after it ran.
    EXPECT_TRUE(!fs::exists(targetLibrary()) || fs::is_empty(targetLibrary()));
    EXPECT_EQ(log_.text().find("Merging user stamps", logBefore), std::string::npos);
    EXPECT_EQ(log_.text().find("MIGRATION FAILED", logBefore), std::string::npos);

    std::string rerun;
    EXPECT_EQ(run(files_, true, rerun), 0) << log_.text() << rerun;
    EXPECT_NE(rerun.find("\"stopped\": false"), std::string::npos) << rerun;
    EXPECT_EQ(fs::file_size(targetLibrary() / largeName), largeBytes);
    EXPECT_TRUE(fs::exists(targetLibrary() / "Small.pdf"));
  }
}

TEST_F(StopOnSignalTest, ASecondSignalEndsAtOnceLeavingNothingHalfWritten) {
  // The child is forked, not started anew, so that it runs in this home (a
  // child started anew would make a home of its own and leave it behind, and
  // the checks below would look at a home it never touched). The test has no
  // thread of its own at the fork: each run's threads are the child's.
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const int signal : {SIGINT, SIGTERM}) {
    SignallingFileSystem signalling(files_, signal, true);
    EXPECT_EXIT(
        {
          if (std::freopen("/dev/null", "w", stdout) == nullptr) std::_Exit(2);
          runUncaptured(signalling, false);
        },
        ::testing::KilledBySignal(signal), "");
    // The child ran here: it made the target's Library, and named no copy there.
    EXPECT_TRUE(fs::exists(targetLibrary()));
    EXPECT_FALSE(fs::exists(targetLibrary() / largeName));
  }
  // What the killed run left, a rerun finishes.
  std::string rerun;
  EXPECT_EQ(run(files_, false, rerun), 0) << log_.text();
  EXPECT_EQ(fs::file_size(targetLibrary() / largeName), largeBytes);
}

}  // namespace
}  // namespace tarvo
