// The unattended run end to end: the built tarvo-migrate with HOME set to a
// test home, judged by its exit status, its two output streams and what it
// left on disk.
//
// Running-application checks see every process of the user, and other tests
// may run fake targets at the same time, so each test that starts a target
// uses a catalogue identifier of its own, and the others a target that no
// test here runs.
#include "cli/unattended_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/text.h"
#include "cli/json_report.h"
#include "cli/run_report.h"
#include "migration/copy_items.h"
#include "migration/library_items.h"
#include "migration/migration_record.h"
#include "migration/run_lock.h"
#include "migration/verification.h"
#include "platform/posix_file_system.h"
#include "plist/plist.h"
#include "tests/flow/sequence_fixture.h"
#include "tests/support/fake_app/fake_process.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/home_workspace.h"
#include "tests/support/report_schema.h"
#include "tests/support/small_disk.h"
#include "tests/support/tarvo_migrate_child.h"
#include "tests/support/test_home.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AppSpec;
using testing::CliResult;
using testing::runTarvoMigrate;
using testing::TestHome;

constexpr std::string_view sourceText = "com.quendale.Dravik";
constexpr std::string_view otherSource = "com.quendale.DravikPro";
constexpr std::string_view quietTarget = "com.brevan.TarvoPDFPro";  // never run by these tests
constexpr std::string_view runningTarget = "com.brevan.TarvoPDF.mas";
constexpr std::string_view stubbornTarget = "com.brevan.TarvoPDF.retail";
constexpr std::string_view quitTarget = "com.brevan.TarvoPDFPro-setapp";

constexpr std::string_view prefsWithSetting =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"
    "<dict><key>migratedSetting</key><string>from the source</string></dict>\n</plist>\n";

class UnattendedRunTest : public ::testing::Test {
 protected:
  UnattendedRunTest() { freshHome(); }

  void freshHome() {
    home_ = std::make_unique<TestHome>();
    fs::create_directories(home_->home() / "tmp");
  }

  void installSource(std::string_view bundleID = sourceText) {
    AppSpec app;
    app.bundleID = std::string(bundleID);
    app.name = "Dravik";
    home_->installApp(app);
    TestHome::writeFile(home_->sourceLocalLibrary(app.bundleID) / "Report.pdf", "%PDF report");
  }
  fs::path installTarget(std::string_view bundleID, bool runnable = false) {
    AppSpec app;
    app.bundleID = std::string(bundleID);
    app.name = "Tarvo PDF Pro";
    app.version = "2.5";
    if (runnable) app.executable = testing::fakeAppExecutable();
    return home_->installApp(app);
  }
  std::unique_ptr<testing::FakeApp> startTarget(const fs::path& bundle,
                                                std::vector<std::string> args = {}) {
    auto app = std::make_unique<testing::FakeApp>(bundle / "Contents" / "MacOS" / "fake-app",
                                                  home_->home() / "target-ready", std::move(args));
    EXPECT_TRUE(app->ready());
    return app;
  }

  CliResult run(const std::vector<std::string>& args) {
    return runTarvoMigrate(home_->home(), args);
  }

  // run(), under a limit of bash's ulimit ("-v KiB", "-n descriptors").
  CliResult runLimited(const std::string& limit, const std::vector<std::string>& args = {}) {
    return runTarvoMigrate(home_->home(), args, {.limit = limit});
  }

  // The target's preferences hold the source's setting.
  bool settingMigrated(std::string_view target) {
    auto parsed = plist::parse(TestHome::readFile(home_->preferencesFile(std::string(target))));
    if (!parsed || !parsed->root.asDictionary()) return false;
    const plist::Value* value = parsed->root.asDictionary()->find("migratedSetting");
    return value && value->asString() && *value->asString() == "from the source";
  }

  // What the schema finds wrong with a report; empty when it is valid.
  std::string faultsOf(const std::string& report) {
    return testing::reportTextFaults(report, home_->home());
  }

  std::unique_ptr<TestHome> home_;
};

// The report with the values of its two times blanked, so that two reports
// of different moments compare.
std::string withoutTimes(std::string report) {
  for (const std::string_view name : {"\"startedAt\": \"", "\"finishedAt\": \""}) {
    const std::size_t at = report.find(name);
    if (at == std::string::npos) continue;
    const std::size_t from = at + name.size();
    report.erase(from, report.find('"', from) - from);
  }
  // The free space moves with every other writer of the disk.
  for (std::size_t at = report.find("\"availableBytes\": "); at != std::string::npos;
       at = report.find("\"availableBytes\": ", at + 1)) {
    const std::size_t from = at + std::string_view("\"availableBytes\": ").size();
    report.erase(from, report.find_first_not_of("0123456789", from) - from);
  }
  return report;
}

TEST_F(UnattendedRunTest, MigratesTheSingleInstalledPair) {
  installSource();
  installTarget(quietTarget);
  TestHome::writeFile(home_->preferencesFile(std::string(sourceText)), prefsWithSetting);

  const CliResult result = run({});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(
      result.out.starts_with("Migrating from com.quendale.Dravik to com.brevan.TarvoPDFPro\n"))
      << result.out;
  for (const char* line :
       {"\nCopying Library items\n", "\nMerging user stamps\n", "\nCopying preferences\n"}) {
    EXPECT_NE(result.out.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(result.out.find("MIGRATION FAILED"), std::string::npos);
  EXPECT_TRUE(settingMigrated(quietTarget));
  EXPECT_EQ(TestHome::readFile(home_->targetLocalLibrary(std::string(quietTarget)) / "Report.pdf"),
            "%PDF report");
}

TEST_F(UnattendedRunTest, FailedStepIsLoggedAndExitsOne) {
  installSource();
  installTarget(quietTarget);
  TestHome::writeFile(home_->preferencesFile(std::string(sourceText)), "not a property list");

  const CliResult result = run({});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_TRUE(
      result.out.ends_with("MIGRATION FAILED WITH ERROR: Copying preferences from "
                           "com.quendale.Dravik to com.brevan.TarvoPDFPro\n"))
      << result.out;
}

TEST_F(UnattendedRunTest, UsageErrorsExitTwoAndTouchNothing) {
  installSource();
  installSource(otherSource);
  installTarget(quietTarget);
  TestHome::writeFile(home_->preferencesFile(std::string(sourceText)), prefsWithSetting);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> stderrHolds;
  };
  const std::vector<Case> cases = {
      {{},
       {"com.quendale.Dravik\tDravik (1.0)", "com.quendale.DravikPro\tDravik (1.0)", "--source"}},
  };
  for (const auto& c : cases) {
    const CliResult result = run(c.args);
    const std::string row = c.args.empty() ? "(no arguments)" : c.args.back();
    EXPECT_EQ(result.status, 2) << row;
    EXPECT_EQ(result.out, "") << row;
    for (const auto& text : c.stderrHolds) {
      EXPECT_NE(result.err.find(text), std::string::npos) << row << ": " << result.err;
    }
  }
  EXPECT_FALSE(settingMigrated(quietTarget));
}

// Every field the README's JSON report table documents, as it appears in the report.
const char* const documentedFields[] = {
    "\"reportVersion\": 1,",
    "\"toolVersion\": \"",
    "\"startedAt\": \"",
    "\"finishedAt\": \"",
    "\"host\": \"",
    "\"home\": \"",
    "\"user\": {",
    "\"name\": ",
    "\"id\": ",
    "\"outcome\": {",
    "\"kind\": \"success\"",
    "\"candidates\": [",
    "\"space\": [",
    "\"neededBytes\": ",
    "\"availableBytes\": ",
    "\"dryRun\": ",
    "\"source\": {",
    "\"target\": {",
    "\"bundleID\": ",
    "\"displayName\": ",
    "\"path\": ",
    "\"steps\": [",
    "\"step\": \"library\"",
    "\"step\": \"userStamps\"",
    "\"step\": \"preferences\"",
    "\"ran\": ",
    "\"sourceFolder\": ",
    "\"targetFolder\": ",
    "\"targetFolderCreated\": ",
    "\"items\": [",
    "\"destination\": ",
    "\"outcome\": \"added\"",
    "\"outcome\": \"skippedIdentical\"",
    "\"outcome\": \"skippedConflict\"",
    "\"bytes\": ",
    "\"message\": ",
    "\"counts\": {",
    "\"added\": ",
    "\"skippedIdentical\": ",
    "\"skippedConflict\": ",
    "\"failed\": ",
    "\"bytes\": {",
    "\"index\": {",
    "\"action\": \"merged\"",
    "\"action\": \"copiedWhole\"",
    "\"addedEntries\": [",
    "\"keysSet\": [",
    "\"ocrLanguagesRemoved\": [",
    "\"failure\": ",
    "\"verificationFailures\": [",
    "\"exitStatus\": 0",
};

TEST_F(UnattendedRunTest, JsonReportHoldsEveryDocumentedFieldAndDryRunMatchesIt) {
  installSource();
  installTarget(quietTarget);
  const fs::path sourceLibrary = home_->sourceLocalLibrary(std::string(sourceText));
  const fs::path targetLibrary = home_->targetLocalLibrary(std::string(quietTarget));
  TestHome::writeFile(sourceLibrary / "Same.pdf", "%PDF same");
  TestHome::writeFile(sourceLibrary / "Clash \"quoted\".pdf", "%PDF source");
  TestHome::writeFile(sourceLibrary / "libraryManifest.plist", TestHome::xmlStringArray({"a"}));
  TestHome::writeFile(targetLibrary / "Same.pdf", "%PDF same");
  TestHome::writeFile(targetLibrary / "Clash \"quoted\".pdf", "%PDF target");
  TestHome::writeFile(targetLibrary / "libraryManifest.plist", TestHome::xmlStringArray({"b"}));
  TestHome::writeFile(home_->sourceStamps(std::string(sourceText)) / "userDefinedStamps.plist",
                      TestHome::xmlStringArray({"s"}));
  TestHome::writeFile(home_->preferencesFile(std::string(sourceText)), prefsWithSetting);

  const CliResult plan = run({"--dry-run", "--json"});
  EXPECT_EQ(plan.status, 0) << plan.err;
  EXPECT_FALSE(settingMigrated(quietTarget));
  EXPECT_FALSE(fs::exists(targetLibrary / "Report.pdf"));
  EXPECT_NE(plan.out.find("\"dryRun\": true"), std::string::npos);

  const CliResult result = run({"--json"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(result.out.starts_with("{\n") && result.out.ends_with("}\n")) << result.out;
  EXPECT_TRUE(result.err.starts_with("Migrating from ")) << "the log moves to standard error";
  for (const char* field : documentedFields) {
    EXPECT_NE(result.out.find(field), std::string::npos) << field << "\n" << result.out;
  }
  EXPECT_NE(result.out.find("Clash \\\"quoted\\\".pdf"), std::string::npos) << "escaped quotes";
  EXPECT_EQ(faultsOf(plan.out), "");
  EXPECT_EQ(faultsOf(result.out), "");
  // The plan announced what the run then did: the two reports differ only in
  // the dryRun flag (and the times).
  std::string planned = plan.out;
  planned.replace(planned.find("\"dryRun\": true"), 14, "\"dryRun\": false");
  EXPECT_EQ(withoutTimes(planned), withoutTimes(result.out));
}

TEST_F(UnattendedRunTest, MissingApplicationsExitThree) {
  struct Case {
    std::string name;
    bool source, target;
    std::vector<std::string> args;
    std::string stderrHolds;
  };
  const std::vector<Case> cases = {
      {"nothing installed",
       false,
       false,
       {},
       "Dravik is not installed. Please check the application is installed before trying again."},
      {"no target",
       true,
       false,
       {},
       "Tarvo PDF Pro is not installed. Please check the application is installed before trying "
       "again."},
      {"named source",
       true,
       true,
       {"--source", std::string(otherSource)},
       std::string(otherSource)},
      {"named target",
       true,
       true,
       {"--target", std::string(runningTarget)},
       std::string(runningTarget)},
  };
  for (const auto& c : cases) {
    freshHome();
    if (c.source) installSource();
    if (c.target) installTarget(quietTarget);
    const CliResult result = run(c.args);
    EXPECT_EQ(result.status, 3) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_NE(result.err.find(c.stderrHolds), std::string::npos) << c.name << ": " << result.err;
    // Where it looked: the home, and that it came from $HOME.
    EXPECT_NE(
        result.err.find("Applications, for the home " + home_->home().string() + " (from $HOME)\n"),
        std::string::npos)
        << c.name << ": " << result.err;
  }
}

// Every ending the command line can reach, as --json reports it: valid under
// the schema, with its kind, its exit status and what it said. (A running
// target and a busy home are in their own tests below, the verification's
// failure in tests/flow/.)
TEST_F(UnattendedRunTest, EveryEndingsReportHoldsToTheSchema) {
  struct Case {
    std::string name;
    std::function<void()> make;
    std::vector<std::string> args;
    int status;
    std::string kind;
    std::vector<std::string> reportHolds;
  };
  const auto pair = [this] {
    installSource();
    installTarget(quietTarget);
  };
  const std::vector<Case> cases = {
      {"success", pair, {"--json"}, 0, "success", {"\"message\": null"}},
      {"dry run", pair, {"--json", "--dry-run"}, 0, "success", {"\"dryRun\": true"}},
      {"step failed",
       [&] {
         pair();
         TestHome::writeFile(home_->preferencesFile(std::string(sourceText)), "not a plist");
       },
       {"--json"},
       1,
       "stepFailed",
       {"\"message\": \"Copying preferences from com.quendale.Dravik to com.brevan.TarvoPDFPro\""}},
      {"usage error",
       pair,
       {"--json", "--bogus"},
       2,
       "usageError",
       {"\"message\": \"unknown option: --bogus\""}},
      {"unknown identifier",
       pair,
       {"--source", "com.example.Nope", "--json"},
       2,
       "usageError",
       {"unknown source bundle identifier: com.example.Nope"}},
      {"ambiguous",
       [&] {
         pair();
         installSource(otherSource);
       },
       {"--json"},
       2,
       "ambiguous",
       {"\"role\": \"source\",\n        \"bundleID\": \"com.quendale.Dravik\"",
        "\"bundleID\": \"com.quendale.DravikPro\"", "name one with --source"}},
      {"not installed",
       [] {},
       {"--json"},
       3,
       "notInstalled",
       {"\"message\": \"Dravik is not installed.", "(from $HOME)\""}},
      {"named not installed",
       pair,
       {"--json", "--target", std::string(runningTarget)},
       3,
       "notInstalled",
       {std::string(runningTarget) + " (--target) is not installed"}},
  };
  for (const Case& c : cases) {
    freshHome();
    c.make();
    const CliResult result = run(c.args);
    EXPECT_EQ(result.status, c.status) << c.name << ": " << result.err;
    EXPECT_NE(result.out.find("\"kind\": \"" + c.kind + "\""), std::string::npos)
        << c.name << ": " << result.out;
    EXPECT_NE(result.out.find("\"exitStatus\": " + std::to_string(c.status) + "\n}\n"),
              std::string::npos)
        << c.name << ": " << result.out;
    EXPECT_NE(result.out.find("\"home\": \"" + home_->home().string() + "\""), std::string::npos)
        << c.name;
    for (const std::string& text : c.reportHolds) {
      EXPECT_NE(result.out.find(text), std::string::npos) << c.name << ": " << result.out;
    }
    EXPECT_EQ(faultsOf(result.out), "") << c.name << ":\n" << result.out;
  }
}

// --report FILE: the same report in a file of the user's alone, replaced
// whole, while the usual output goes on; a usage error's report too; and a
// report that cannot be written fails the run that it would have reported
// as a success.
TEST_F(UnattendedRunTest, ReportFileIsWrittenWholeBesideTheUsualOutput) {
  installSource();
  installTarget(quietTarget);
  const fs::path reports = home_->home() / "reports";
  const fs::path file = reports / "run.json";
  TestHome::writeFile(file, "an older report");
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);

  const CliResult plan = run({"--dry-run", "--report", file.string()});
  EXPECT_EQ(plan.status, 0) << plan.err;
  EXPECT_NE(plan.out.find("\nDry run: nothing was changed."), std::string::npos) << plan.out;
  std::string report = TestHome::readFile(file);
  EXPECT_NE(report.find("\"dryRun\": true"), std::string::npos) << report;
  EXPECT_EQ(faultsOf(report), "");

  const CliResult result = run({"--report=" + file.string()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(result.out.starts_with("Migrating from ")) << result.out;
  EXPECT_NE(result.err.find("Library items: 1 copied"), std::string::npos) << result.err;
  report = TestHome::readFile(file);
  EXPECT_NE(report.find("\"kind\": \"success\""), std::string::npos) << report;
  EXPECT_NE(report.find("\"dryRun\": false"), std::string::npos) << report;
  EXPECT_EQ(faultsOf(report), "");
  struct stat info;
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(reports), fs::directory_iterator()), 1)
      << "no temporary is left beside the report";

  const CliResult usage = run({"--report", file.string(), "--wait-seconds", "soon"});
  EXPECT_EQ(usage.status, 2);
  report = TestHome::readFile(file);
  EXPECT_NE(report.find("\"kind\": \"usageError\""), std::string::npos) << report;
  EXPECT_EQ(faultsOf(report), "");

  const fs::path nowhere = home_->home() / "no such folder" / "run.json";
  const CliResult unwritten = run({"--report", nowhere.string()});
  EXPECT_EQ(unwritten.status, 1);
  EXPECT_NE(
      unwritten.err.find("tarvo-migrate: Couldn't write the report to " + nowhere.string() + ": "),
      std::string::npos)
      << unwritten.err;
  EXPECT_FALSE(fs::exists(nowhere.parent_path()));
}

TEST_F(UnattendedRunTest, RunningTargetExitsFourAndKeepsRunning) {
  installSource();
  const fs::path bundle = installTarget(runningTarget, true);
  auto target = startTarget(bundle);

  const CliResult result = run({});
  EXPECT_EQ(result.status, 4) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("It appears that Tarvo PDF Pro (Mac App Store) (2.5) is already "
                            "running. Please quit it and try again."),
            std::string::npos)
      << result.err;
  EXPECT_FALSE(target->process().reapWithin(200ms)) << "the target was asked to quit";

  const CliResult json = run({"--json"});
  EXPECT_EQ(json.status, 4) << json.err;
  EXPECT_NE(json.out.find("\"kind\": \"targetRunning\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"message\": \"It appears that "), std::string::npos) << json.out;
  EXPECT_EQ(faultsOf(json.out), "");
}

// --wait-seconds 0 does not wait, but looks once more after asking: a
// target that exits on the request lets the run go on.
TEST_F(UnattendedRunTest, QuitTargetQuitsWaitsAndMigrates) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--quit-target"},
        std::vector<std::string>{"--quit-target", "--wait-seconds", "0"}}) {
    SCOPED_TRACE(args.size());
    freshHome();
    installSource();
    const fs::path bundle = installTarget(quitTarget, true);
    TestHome::writeFile(home_->preferencesFile(std::string(sourceText)), prefsWithSetting);
    auto target = startTarget(bundle);

    const CliResult result = run(args);
    EXPECT_EQ(result.status, 0) << result.err;
    const auto status = target->process().reapWithin(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_TRUE(result.out.starts_with("Migrating from com.quendale.Dravik to " +
                                       std::string(quitTarget) + "\n"))
        << result.out;
    EXPECT_TRUE(settingMigrated(quitTarget));
  }
}

TEST_F(UnattendedRunTest, TargetThatDoesNotQuitInTimeExitsFour) {
  struct Case {
    const char* seconds;
    const char* said;
  };
  for (const Case& c : {Case{"1", "still running after 1 seconds"},
                        Case{"0",
                             "still running when looked at again, right after it was "
                             "asked to quit"}}) {
    SCOPED_TRACE(c.seconds);
    freshHome();
    installSource();
    const fs::path bundle = installTarget(stubbornTarget, true);
    TestHome::writeFile(home_->preferencesFile(std::string(sourceText)), prefsWithSetting);
    auto target = startTarget(bundle, {"--ignore-term"});

    const CliResult result = run({"--quit-target", "--wait-seconds", c.seconds, "--json"});
    EXPECT_EQ(result.status, 4) << result.err;
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    EXPECT_NE(result.out.find("\"kind\": \"targetRunning\""), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(c.said), std::string::npos) << result.out;
    EXPECT_EQ(faultsOf(result.out), "");
    EXPECT_FALSE(target->process().reapWithin(200ms));
    EXPECT_FALSE(settingMigrated(stubbornTarget));
  }
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

// The strings of the index at `path`, in order; empty when it does not load.
std::vector<std::string> indexStrings(const fs::path& path) {
  std::vector<std::string> strings;
  auto parsed = plist::parse(TestHome::readFile(path));
  if (!parsed || !parsed->root.asArray()) return strings;
  for (const plist::Value& value : *parsed->root.asArray()) {
    if (value.asString()) strings.emplace_back(*value.asString());
  }
  return strings;
}

struct RepeatCase {
  std::vector<std::string> target, source, merged;
};

// A target index with repeated entries is merged by the same rule in every
// mode of the command: a plan, a report and a run (which once aborted when
// the repeats outnumbered the new entries).
TEST_F(UnattendedRunTest, TargetIndexWithRepeatsMergesInEveryMode) {
  const RepeatCase cases[] = {
      {{"A", "A", "A"}, {"B"}, {"A", "B"}},
      {{"A", "A"}, {"A"}, {"A"}},
      {{"X", "Y", "X"}, {}, {"X", "Y"}},
      {{"A", "B", "A"}, {"B", "C", "C", "D"}, {"A", "B", "C", "D"}},
  };
  for (const RepeatCase& c : cases) {
    freshHome();
    installSource();
    installTarget(quietTarget);
    const fs::path targetIndex =
        home_->targetLocalLibrary(std::string(quietTarget)) / "libraryManifest.plist";
    TestHome::writeFile(
        home_->sourceLocalLibrary(std::string(sourceText)) / "libraryManifest.plist",
        TestHome::xmlStringArray(c.source));
    TestHome::writeFile(targetIndex, TestHome::xmlStringArray(c.target));
    SCOPED_TRACE(TestHome::xmlStringArray(c.target) + " + " + TestHome::xmlStringArray(c.source));

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--dry-run"}, {"--dry-run", "--json"}}) {
      const CliResult plan = run(args);
      EXPECT_EQ(plan.status, 0) << plan.err;
      EXPECT_EQ(indexStrings(targetIndex), c.target) << "a plan changes nothing";
    }
    const CliResult result = run({"--json"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(indexStrings(targetIndex), c.merged);
    EXPECT_NE(result.out.find("\"action\": \"merged\""), std::string::npos) << result.out;
  }
}

// What a plan says is what the run does: an entry that cannot be copied and a
// target folder that cannot be made fail both, with the same message.
TEST_F(UnattendedRunTest, PlanFailsWhereTheRunWouldFail) {
  struct Case {
    std::string name;
    std::function<void(TestHome&)> spoil;
    std::string messageStart;
  };
  const Case cases[] = {
      {"a pipe named like a PDF",
       [](TestHome& home) {
         const fs::path pipe = home.sourceLocalLibrary(std::string(sourceText)) / "Pipe.pdf";
         ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
       },
       "Can't copy Library item from "},
      {"the target's product folder is a file",
       [](TestHome& home) {
         const fs::path product = home.targetLocalLibrary(std::string(quietTarget)).parent_path();
         fs::remove_all(product);
         TestHome::writeFile(product, "not a folder");
       },
       "Can't find target Library folder for "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshHome();
    installSource();
    installTarget(quietTarget);
    c.spoil(*home_);

    const CliResult plan = run({"--dry-run"});
    EXPECT_EQ(plan.status, 1) << plan.out;
    EXPECT_NE(plan.out.find("would fail: " + c.messageStart), std::string::npos) << plan.out;
    const CliResult result = run({});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("MIGRATION FAILED WITH ERROR: " + c.messageStart), std::string::npos)
        << result.out;
  }
}

// Lines of `text` that begin with `start`.
std::size_t linesStartingWith(const std::string& text, std::string_view start) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size();) {
    if (std::string_view(text).substr(at).starts_with(start)) ++count;
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return count;
}

// A name chosen to fool the log, and one that commands the terminal: shown
// escaped in the log lines, the plan, the counts and the messages; only the
// JSON (which escapes them its own way) and the copies carry the real names.
TEST_F(UnattendedRunTest, NamesAreShownWithTheirControlCharactersEscaped) {
  installSource();
  installTarget(quietTarget);
  const std::string liar = "x\nMIGRATION FAILED WITH ERROR: fake.pdf";
  const std::string colour = "\x1b[31mred\x1b]0;title\x07.pdf";
  const fs::path source = home_->sourceLocalLibrary(std::string(sourceText));
  TestHome::writeFile(source / liar, "%PDF liar");
  TestHome::writeFile(source / colour, "%PDF colour");
  // A conflict, so that the counts name it.
  TestHome::writeFile(home_->targetLocalLibrary(std::string(quietTarget)) / colour, "%PDF other");

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--dry-run"}, std::vector<std::string>{}}) {
    const CliResult result = run(args);
    EXPECT_EQ(result.status, 0) << result.err;
    for (const std::string* text : {&result.out, &result.err}) {
      EXPECT_EQ(linesStartingWith(*text, "MIGRATION FAILED WITH ERROR: "), 0u) << *text;
      EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
      EXPECT_EQ(text->find('\x07'), std::string::npos) << *text;
    }
    // The log lines of a run, the plan of a dry run.
    EXPECT_NE(result.out.find("x\\nMIGRATION FAILED WITH ERROR: fake.pdf"), std::string::npos)
        << result.out;
  }
  const CliResult again = run({});
  EXPECT_NE(again.err.find("kept: \\x1b[31mred\\x1b]0;title\\x07.pdf"), std::string::npos)
      << again.err;
  EXPECT_EQ(TestHome::readFile(home_->targetLocalLibrary(std::string(quietTarget)) / liar),
            "%PDF liar");
  const CliResult json = run({"--json", "--dry-run"});
  EXPECT_NE(json.out.find("x\\nMIGRATION FAILED WITH ERROR: fake.pdf"), std::string::npos);
  EXPECT_NE(json.out.find("\\u001b[31mred"), std::string::npos) << json.out;
}

// Another run into the same home holds the run lock: a run waits
// --wait-seconds for it, says so, and exits 5 having changed nothing; a dry
// run does not wait.
TEST_F(UnattendedRunTest, ARunWaitsForAnotherRunIntoTheHomeThenExitsFive) {
  installSource();
  installTarget(quietTarget);
  PosixFileSystem files;
  Result<std::unique_ptr<RunLock>> other =
      RunLock::take(files, home_->home(), std::chrono::milliseconds(0));
  ASSERT_TRUE(other) << other.error().description;

  const auto began = std::chrono::steady_clock::now();
  const CliResult result = run({"--wait-seconds", "1"});
  EXPECT_GE(std::chrono::steady_clock::now() - began, 1s);
  EXPECT_EQ(result.status, 5) << result.err;
  EXPECT_NE(result.err.find("tarvo-migrate: Another migration into this home is running; waiting "
                            "up to 1 seconds for it to end\n"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("tarvo-migrate: Gave up waiting: Another migration into this home is "
                            "running after 1 seconds; nothing was changed\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.out, "");
  const fs::path copy = home_->targetLocalLibrary(std::string(quietTarget)) / "Report.pdf";
  EXPECT_FALSE(fs::exists(copy));

  const CliResult json = run({"--json", "--wait-seconds", "0"});
  EXPECT_EQ(json.status, 5);
  EXPECT_NE(json.out.find("\"exitStatus\": 5"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"kind\": \"busy\""), std::string::npos) << json.out;
  EXPECT_EQ(faultsOf(json.out), "");
  EXPECT_EQ(run({"--dry-run"}).status, 0);

  other->reset();
  EXPECT_EQ(run({}).status, 0);
  EXPECT_TRUE(fs::exists(copy));
}

// An index that is a link to a device is refused without being opened; the
// run fails with the manifest's message rather than hang or read a device.
TEST_F(UnattendedRunTest, AnIndexLinkedToADeviceIsRefused) {
  installSource();
  installTarget(quietTarget);
  const fs::path manifest =
      home_->sourceLocalLibrary(std::string(sourceText)) / "libraryManifest.plist";
  fs::remove(manifest);
  fs::create_symlink("/dev/ptmx", manifest);
  const CliResult result = run({});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.out.find("MIGRATION FAILED WITH ERROR: Couldn't load source library plist at " +
                            manifest.native()),
            std::string::npos)
      << result.out;
}

// A temporary folder that others may change is refused for the preferences
// (they could swap the exported file), with the reason.
TEST_F(UnattendedRunTest, ATemporaryFolderOthersCanChangeIsRefused) {
  installSource();
  installTarget(quietTarget);
  TestHome::writeFile(home_->preferencesFile(std::string(sourceText)), prefsWithSetting);
  ASSERT_EQ(::chmod((home_->home() / "tmp").c_str(), 0777), 0);
  const CliResult result = run({});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("Exception in copyDefaults: The temporary folder " +
                            (home_->home() / "tmp").native() + " can be changed by other users"),
            std::string::npos)
      << result.out;
  EXPECT_FALSE(settingMigrated(quietTarget));
  ASSERT_EQ(::chmod((home_->home() / "tmp").c_str(), 01777), 0);  // sticky: others cannot swap
  EXPECT_EQ(run({}).status, 0);
  EXPECT_TRUE(settingMigrated(quietTarget));
}

// Run as root on a home of another user (as fleet tools run it), the whole
// run is that user: every file it makes is theirs, the preferences too.
TEST_F(UnattendedRunTest, RootOnAnotherUsersHomeWorksAsItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  installSource();
  installTarget(quietTarget);
  TestHome::writeFile(home_->preferencesFile(std::string(sourceText)), prefsWithSetting);
  constexpr uid_t owner = 4242;
  constexpr gid_t group = 4343;
  for (const auto& entry : fs::recursive_directory_iterator(home_->home())) {
    ASSERT_EQ(::lchown(entry.path().c_str(), owner, group), 0) << entry.path();
  }
  ASSERT_EQ(::chown(home_->home().c_str(), owner, group), 0);

  const fs::path report = home_->home() / "report.json";
  const CliResult result = run({"--report", report.string()});
  EXPECT_EQ(result.status, 0) << result.err << result.out;
  EXPECT_NE(result.err.find("tarvo-migrate: running as root on another user's home: working as "
                            "its owner (uid 4242)\n"),
            std::string::npos)
      << result.err;
  // The report is the owner's too, and says whom the run worked as.
  struct stat reportInfo;
  ASSERT_EQ(::stat(report.c_str(), &reportInfo), 0);
  EXPECT_EQ(reportInfo.st_mode & 07777, 0600u);
  const std::string written = TestHome::readFile(report);
  EXPECT_NE(written.find("\"user\": {\n    \"name\": null,\n    \"id\": 4242\n  }"),
            std::string::npos)
      << written;
  EXPECT_EQ(faultsOf(written), "");
  EXPECT_TRUE(settingMigrated(quietTarget));
  EXPECT_TRUE(fs::exists(home_->targetLocalLibrary(std::string(quietTarget)) / "Report.pdf"));
  for (const auto& entry : fs::recursive_directory_iterator(home_->home())) {
    const std::string name = entry.path().filename();
    if (name == "cli-stdout" || name == "cli-stderr") continue;  // made by this test, as root
    struct stat info;
    ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, owner) << entry.path();
    EXPECT_EQ(info.st_gid, group) << entry.path();
  }
}

// Links where files or folders are expected, and a file where a folder is:
// each run ends as the plan said, a rerun too, and nothing of the target
// leads into the source's data.
TEST_F(UnattendedRunTest, LinksWhereFilesAreExpected) {
  const std::string source(sourceText), target(quietTarget);
  constexpr std::string_view sourceContainer = "Q3WX8RZ2MB~com~quendale~Dravik";
  constexpr std::string_view targetContainer = "iCloud~com~brevan~TarvoPDFPro";
  struct Case {
    const char* name;
    std::function<void(TestHome& home)> arrange;
    int status;
    std::vector<std::string> logged;     // each found in the log
    std::vector<std::string> notLogged;  // none found in the log
    std::function<void(TestHome& home)> check;
  };
  const std::string manifest = TestHome::xmlStringArray({"Report.pdf"});
  const std::string stampsIndex = TestHome::xmlStringArray({"UserDefined1"});
  // The target's index (of the Library, or of the stamps) is a file of its own.
  auto indexIsRegularCopy = [&](bool library, std::string bytes) {
    return [&, library, bytes = std::move(bytes)](TestHome& home) {
      const fs::path index = library ? home.targetLocalLibrary(target) / "libraryManifest.plist"
                                     : home.targetStamps(target) / "userDefinedStamps.plist";
      ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(index))) << index;
      EXPECT_EQ(TestHome::readFile(index), bytes);
    };
  };
  const Case cases[] = {
      {"source manifest is a link",
       [&](TestHome& home) {
         TestHome::writeFile(home.sourceLocalLibrary(source) / "real.plist", manifest);
         fs::create_symlink(home.sourceLocalLibrary(source) / "real.plist",
                            home.sourceLocalLibrary(source) / "libraryManifest.plist");
       },
       0,
       {},
       {},
       indexIsRegularCopy(true, manifest)},
      {"source stamps index is a relative link",
       [&](TestHome& home) {
         TestHome::writeFile(home.sourceStamps(source) / "real.plist", stampsIndex);
         fs::create_symlink("real.plist", home.sourceStamps(source) / "userDefinedStamps.plist");
       },
       0,
       {},
       {},
       indexIsRegularCopy(false, stampsIndex)},
      {"target manifest is a dangling link",
       [&](TestHome& home) {
         TestHome::writeFile(home.sourceLocalLibrary(source) / "libraryManifest.plist", manifest);
         fs::create_directories(home.targetLocalLibrary(target));
         fs::create_symlink("nowhere.plist",
                            home.targetLocalLibrary(target) / "libraryManifest.plist");
       },
       1,
       {"ERROR: Couldn't copy library plist from "},
       {"changed while it was merged"},
       {}},
      {"source manifest is a dangling link",
       [&](TestHome& home) {
         fs::create_symlink("nowhere.plist",
                            home.sourceLocalLibrary(source) / "libraryManifest.plist");
       },
       0,
       {"Couldn't find source Library manifest at "},
       {},
       {}},
      {"source iCloud Library is a dangling link",
       [&](TestHome& home) {
         home.setICloudSignedIn(true);
         fs::create_directories(home.iCloudLibrary(sourceContainer).parent_path());
         fs::create_symlink("nowhere", home.iCloudLibrary(sourceContainer));
       },
       0,
       {},
       {},
       [&](TestHome& home) {
         EXPECT_TRUE(fs::exists(home.targetLocalLibrary(target) / "Report.pdf"));
       }},
      {"target iCloud Library is a dangling link",
       [&](TestHome& home) {
         home.setICloudSignedIn(true);
         fs::create_directories(home.iCloudLibrary(targetContainer).parent_path());
         fs::create_symlink("nowhere", home.iCloudLibrary(targetContainer));
       },
       0,
       {},
       {},
       [&](TestHome& home) {
         EXPECT_TRUE(fs::exists(home.targetLocalLibrary(target) / "Report.pdf"));
       }},
      {"source iCloud Library is a file",
       [&](TestHome& home) {
         home.setICloudSignedIn(true);
         TestHome::writeFile(home.iCloudLibrary(sourceContainer), "not a folder");
       },
       0,
       {"Couldn't find source Library manifest at "},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshHome();
    installSource();
    installTarget(quietTarget);
    TestHome::writeFile(home_->preferencesFile(source), prefsWithSetting);
    c.arrange(*home_);

    EXPECT_EQ(run({"--dry-run"}).status, c.status);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      const CliResult result = run({});
      EXPECT_EQ(result.status, c.status) << result.err << result.out;
      for (const std::string& line : c.logged) {
        EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
      }
      for (const std::string& line : c.notLogged) {
        EXPECT_EQ(result.out.find(line), std::string::npos) << line << "\n" << result.out;
      }
      // The run went on to the preferences whenever it succeeded.
      EXPECT_EQ(settingMigrated(quietTarget), c.status == 0);
      if (c.check) c.check(*home_);
    }
  }
}

// Memory that runs out while the names of a large Library are looked at
// (on several threads) fails the step with its message; it never ends the
// process on a signal.
TEST_F(UnattendedRunTest, MemoryThatRunsOutFailsTheStepWithoutACrash) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own memory does not fit a ulimit";
#endif
  installSource();
  installTarget(quietTarget);
  for (int i = 0; i < 2100; ++i) {
    TestHome::writeFile(home_->sourceLocalLibrary(std::string(sourceText)) /
                            ("Paper " + std::to_string(i) + ".pdf"),
                        "");
  }
  for (unsigned long megabytes = 12; megabytes <= 24; ++megabytes) {
    SCOPED_TRACE(megabytes);
    fs::remove_all(home_->targetLocalLibrary(std::string(quietTarget)));
    const CliResult result = runLimited("-v " + std::to_string(megabytes * 1024));
    ASSERT_TRUE(result.status == 0 || result.status == 1) << result.status << result.err;
    if (result.status == 1) {
      EXPECT_NE(result.out.find(": not enough memory to finish this step"), std::string::npos)
          << result.out << result.err;
    }
  }
}

// A failed preferences import reports no keys as set, and its cause is the
// tool's own reason or the system's; a run short of descriptors leaves no
// private folder behind and names its cause too.
TEST_F(UnattendedRunTest, FailedPreferencesSayWhyAndSetNoKeys) {
  struct Case {
    const char* name;
    std::function<void(TestHome& home)> arrange;
    std::string limit;
    std::string cause;  // found in the JSON report
  };
  const std::string target(quietTarget);
  const Case cases[] = {
      {"the target's domain file is a pipe",
       [&](TestHome& home) {
         fs::create_directories(home.preferencesFile(target).parent_path());
         fs::remove(home.preferencesFile(target));
         ASSERT_EQ(::mkfifo(home.preferencesFile(target).c_str(), 0600), 0);
       },
       "-n 64", "\"cause\": \"Could not read data from "},
      {"six descriptors", [](TestHome&) {}, "-n 6", "\"cause\": \"Too many open files\""},
      {"five descriptors", [](TestHome&) {}, "-n 5",
       "is there but cannot be listed: Too many open files\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer's runtime holds descriptors of its own.
    if (c.limit != "-n 64") continue;
#endif
    freshHome();
    installSource();
    installTarget(quietTarget);
    TestHome::writeFile(home_->preferencesFile(std::string(sourceText)), prefsWithSetting);
    c.arrange(*home_);

    const CliResult result = runLimited(c.limit, {"--json"});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.out.find(c.cause), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("\"migratedSetting\""), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find("settings copied"), std::string::npos) << result.err;
    EXPECT_TRUE(fs::is_empty(home_->home() / "tmp"));
  }
}

// A lock that cannot be taken names the lock once; the cause is the reason
// alone.
TEST_F(UnattendedRunTest, ALockThatCannotBeTakenSaysWhyOnce) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& lock)> arrange;
    std::function<std::string(const fs::path& lock)> cause;
  };
  const Case cases[] = {
      {"a file where the lock's folder should be",
       [](const fs::path& lock) {
         fs::create_directories(lock.parent_path().parent_path());
         TestHome::writeFile(lock.parent_path(), "in the way");
       },
       [](const fs::path& lock) { return lock.parent_path().string() + " is not a folder"; }},
      {"the lock file is a link",
       [](const fs::path& lock) {
         fs::create_directories(lock.parent_path());
         fs::create_symlink("elsewhere", lock);
       },
       [](const fs::path&) { return std::string("it is not a regular file of this user"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshHome();
    installSource();
    installTarget(quietTarget);
    const fs::path lock = runLockURL(home_->home());
    c.arrange(lock);

    const CliResult result = run({});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.out.find("MIGRATION FAILED WITH ERROR: Couldn't lock the migration of this "
                              "home at " +
                              lock.string() + "\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.err.find("Cause: " + c.cause(lock) + "\n"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("File exists"), std::string::npos) << result.err;
  }
}

// Everything below the home given to `owner`, the home itself left as it is.
void giveBelow(const fs::path& home, uid_t owner, gid_t group) {
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), owner, group), 0) << entry.path();
  }
}

// A home whose top folder is root's (as a chroot home's must be) and whose
// data is the user's: the run works as the owner of its Library folder, so
// a link of the user's leads it nowhere root alone may go, and nothing it
// leaves belongs to root.
TEST_F(UnattendedRunTest, RootOnARootOwnedHomeWorksAsTheOwnerOfItsLibrary) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  installSource();
  installTarget(quietTarget);
  TestHome::writeFile(home_->preferencesFile(std::string(sourceText)), prefsWithSetting);
  // The target's Library is a link into a folder only root may use.
  const fs::path rootOnly =
      home_->home().parent_path() / (home_->home().filename().string() + "-root-only");
  fs::create_directories(rootOnly);
  ASSERT_EQ(::chmod(rootOnly.c_str(), 0700), 0);
  const fs::path targetLibrary = home_->targetLocalLibrary(std::string(quietTarget));
  fs::create_directories(targetLibrary.parent_path());
  fs::create_symlink(rootOnly, targetLibrary);
  constexpr uid_t owner = 4242;
  constexpr gid_t group = 4343;
  giveBelow(home_->home(), owner, group);
  ASSERT_EQ(::chmod(home_->home().c_str(), 0755), 0);  // root's, open to its user to pass

  const CliResult result = run({});
  EXPECT_NE(result.err.find("working as its owner (uid 4242)"), std::string::npos) << result.err;
  EXPECT_EQ(result.status, 1) << result.err << result.out;  // the Library cannot be written
  EXPECT_TRUE(fs::is_empty(rootOnly));
  for (const auto& entry : fs::recursive_directory_iterator(home_->home())) {
    const std::string name = entry.path().filename();
    if (name == "cli-stdout" || name == "cli-stderr") continue;  // made by this test, as root
    struct stat info;
    ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, owner) << entry.path();
  }
  fs::remove_all(rootOnly);
}

// Where no owner but root can be named, root refuses before it reads or
// makes anything in the home, and says why.
TEST_F(UnattendedRunTest, RootRefusesAHomeWithoutAnOwnerToWorkAs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  struct Case {
    const char* name;
    std::function<void(const fs::path& home)> arrange;
  };
  const Case cases[] = {
      {"no Library folder", [](const fs::path& home) { fs::remove_all(home / "Library"); }},
      {"Library is a link",
       [](const fs::path& home) {
         fs::rename(home / "Library", home / "Data");
         fs::create_symlink("Data", home / "Library");
       }},
      {"Library is a file",
       [](const fs::path& home) {
         fs::remove_all(home / "Library");
         TestHome::writeFile(home / "Library", "not a folder");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshHome();
    installSource();
    installTarget(quietTarget);
    giveBelow(home_->home(), 4242, 4343);
    c.arrange(home_->home());
    std::vector<fs::path> before;
    for (const auto& entry : fs::recursive_directory_iterator(home_->home())) {
      before.push_back(entry.path());
    }

    const CliResult result = run({});
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_TRUE(result.err.starts_with("tarvo-migrate: Won't work as root on the home "))
        << result.err;
    EXPECT_EQ(result.out, "");
    std::vector<fs::path> after;
    for (const auto& entry : fs::recursive_directory_iterator(home_->home())) {
      const std::string name = entry.path().filename();
      if (name != "cli-stdout" && name != "cli-stderr") after.push_back(entry.path());
    }
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
  }
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

bool setAttribute(const fs::path& path, const std::string& name, const std::string& value) {
  return ::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

std::optional<std::string> attributeOf(const fs::path& path, const std::string& name) {
  char value[1024];
  const ssize_t got = ::lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
  if (got < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(got));
}

TEST_F(UnattendedRunTest, TaggedFilesFolderItemsAndStampsArriveWithEverythingTheyHold) {
  installSource();
  installTarget(quietTarget);
  const fs::path library = home_->sourceLocalLibrary(std::string(sourceText));
  const fs::path targetLibrary = home_->targetLocalLibrary(std::string(quietTarget));
  if (!setAttribute(library / "Report.pdf", "user.xdg.tags", "red,tax")) {
    GTEST_SKIP() << "no user attributes on this file system";
  }
  // A folder item: attributes of its own and inside, a link, hard links, holes.
  const fs::path item = library / "Scans.pdf";
  TestHome::writeFile(item / "page1", "%PDF page one");
  ASSERT_EQ(::link((item / "page1").c_str(), (item / "page1 again").c_str()), 0);
  fs::create_symlink("page1", item / "first");
  ASSERT_TRUE(setAttribute(item, "user.xdg.origin.url", "https://example.invalid/scans"));
  ASSERT_TRUE(setAttribute(item / "page1", "user.page", "1"));
  {
    const int fd = ::open((item / "holes").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "end", 3, off_t{64} << 20), 3);
    ::close(fd);
  }
  const struct timespec times[2] = {{1600000000, 123456789}, {1600000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, item.c_str(), times, 0), 0);
  // A stamp with its comment.
  const fs::path stamp = home_->sourceStamps(std::string(sourceText)) / "UserDefinedOK.pdf";
  TestHome::writeFile(stamp, "%PDF stamp");
  ASSERT_TRUE(setAttribute(stamp, "user.comment", "approved"));
  // Already there with the same bytes and other tags: the user's, untouched.
  TestHome::writeFile(library / "Same.pdf", "%PDF same");
  TestHome::writeFile(targetLibrary / "Same.pdf", "%PDF same");
  ASSERT_TRUE(setAttribute(library / "Same.pdf", "user.xdg.tags", "source"));
  ASSERT_TRUE(setAttribute(targetLibrary / "Same.pdf", "user.xdg.tags", "target"));

  for (const char* check : {"--json", "--compare-contents"}) {
    SCOPED_TRACE(check);
    fs::remove_all(targetLibrary / "Report.pdf");
    fs::remove_all(targetLibrary / "Scans.pdf");
    fs::remove_all(home_->targetStamps(std::string(quietTarget)));
    const CliResult result = run({check});
    ASSERT_EQ(result.status, 0) << result.err << result.out;
    EXPECT_EQ(attributeOf(targetLibrary / "Report.pdf", "user.xdg.tags"), "red,tax");
    const fs::path copy = targetLibrary / "Scans.pdf";
    EXPECT_EQ(attributeOf(copy, "user.xdg.origin.url"), "https://example.invalid/scans");
    EXPECT_EQ(attributeOf(copy / "page1", "user.page"), "1");
    EXPECT_EQ(fs::hard_link_count(copy / "page1"), 2u);
    EXPECT_TRUE(fs::equivalent(copy / "page1", copy / "page1 again"));
    EXPECT_EQ(fs::read_symlink(copy / "first"), "page1");
    struct stat holes, folder;
    ASSERT_EQ(::stat((copy / "holes").c_str(), &holes), 0);
    EXPECT_EQ(holes.st_size, (off_t{64} << 20) + 3);
    EXPECT_LT(holes.st_blocks * 512, off_t{1} << 20) << "the holes were filled";
    ASSERT_EQ(::stat(copy.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(folder.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(attributeOf(home_->targetStamps(std::string(quietTarget)) / "UserDefinedOK.pdf",
                          "user.comment"),
              "approved");
    EXPECT_EQ(attributeOf(targetLibrary / "Same.pdf", "user.xdg.tags"), "target");
    if (std::string_view(check) == "--json") {
      EXPECT_NE(result.out.find("Same.pdf\",\n          \"outcome\": \"skippedIdentical\""),
                std::string::npos)
          << result.out;
    }
  }
}

TEST_F(UnattendedRunTest, ARunThatCannotFitIsRefusedBeforeItCopiesAnything) {
  installSource();
  installTarget(quietTarget);
  const fs::path library = home_->sourceLocalLibrary(std::string(sourceText));
  std::string big(2'000'000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 11));
  TestHome::writeFile(library / "Big.pdf", big);
  // The target's Library and stamps on it; its preferences stay beside.
  testing::SmallDisk disk(home_->targetLocalLibrary(std::string(quietTarget)).parent_path(),
                          1 << 20);
  if (!disk.skipReason().empty()) GTEST_SKIP() << disk.skipReason();
  const fs::path targetLibrary = home_->targetLocalLibrary(std::string(quietTarget));
  const std::regex cause("needs 2\\.[0-9] MB, 1\\.0 MB free");

  const CliResult plan = run({"--dry-run"});
  EXPECT_EQ(plan.status, 1) << plan.err;
  EXPECT_TRUE(std::regex_search(plan.out, std::regex("Space on the disk of .*: needs 2\\.[0-9] "
                                                     "MB, 1\\.0 MB free \\(does not fit\\)")))
      << plan.out;

  const CliResult result = run({"--json"});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find("MIGRATION FAILED WITH ERROR: Can't copy Library item from " +
                            library.string() + "/"),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(std::regex_search(result.err, std::regex("Cause: needs 2\\.[0-9] MB, 1\\.0 MB free")))
      << result.err;
  EXPECT_TRUE(std::regex_search(result.out, cause)) << result.out;
  EXPECT_NE(result.out.find("\"fits\": false"), std::string::npos) << result.out;
  EXPECT_EQ(faultsOf(result.out), "");
  // Nothing copied, nothing merged, not even the Library folder made.
  EXPECT_FALSE(fs::exists(targetLibrary / "Big.pdf"));
  EXPECT_FALSE(fs::exists(targetLibrary / "Report.pdf"));
  EXPECT_FALSE(settingMigrated(quietTarget));
  EXPECT_EQ(result.err.find("Copying Library PDF from "), std::string::npos) << result.err;

  // Room made: the same run goes through.
  fs::remove(library / "Big.pdf");
  const CliResult fits = run({});
  EXPECT_EQ(fits.status, 0) << fits.err;
  EXPECT_TRUE(fs::exists(targetLibrary / "Report.pdf"));
}

}  // namespace
}  // namespace tarvo

// The sequence run in this process on a test home, as tarvo-migrate's front
// end reports it.
namespace tarvo::testing {
namespace {

namespace fs = std::filesystem;

// The same damaged copy through tarvo-migrate's front end: its report tells
// a failed verification from a failed step, and holds to the schema.
TEST_F(PlanAndRunTest, TheReportOfADamagedCopyIsAFailedVerification) {
  for (const char* id : {sourceID, targetID}) {
    AppSpec app;
    app.bundleID = id;
    home.installApp(app);
  }
  const fs::path lib = home.sourceLocalLibrary(sourceID);
  for (const char* name : {"A.pdf", "B.pdf"}) write(lib / name, std::string("%PDF ") + name);
  FaultFileSystem faulty(realFiles);
  faulty.corruptCopy(2);
  // The fixture's workspace looks nowhere; this one looks in the home.
  PosixWorkspace everywhere(realFiles, {home.applicationsFolder()});
  HomeWorkspace apps(everywhere, home.home());  // another test's target runs under the same id
  const Platform services{faulty, apps, processes, log, accounts};
  Options options;
  options.compareContents = true;
  options.reportFile = home.home() / "report.json";
  ReportContext context;
  context.startedAt = std::chrono::system_clock::now();
  context.host = "test host";
  context.home = home.home();

  EXPECT_EQ(runUnattended(services, options, context), 1);
  const std::string report = read(*options.reportFile);
  EXPECT_NE(report.find("\"kind\": \"verificationFailed\""), std::string::npos) << report;
  EXPECT_NE(report.find("\"host\": \"test host\""), std::string::npos) << report;
  EXPECT_EQ(reportTextFaults(report, home.home()), "");
}

// Copies as the real file system does, then takes the user's tag off the
// first copy that has one (a copy that lost what it was to keep while every
// call reported success), or reports an access list left out of every copy
// (what a target without access lists makes the real copy note).
class AttributeFaults : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  bool stripTag = false, noteList = false;

  Status copy(const fs::path& from, const fs::path& to, CopyForm form, CopyProgress* progress,
              CopyReport& report) override {
    Status copied = target().copy(from, to, form, progress, report);
    if (!copied) return copied;
    if (stripTag) {
      // Absent: nothing to do.
      if (report.unnamed) {
        (void)::fremovexattr(report.unnamed->descriptor(), "user.xdg.tags");
      } else {
        (void)::lremovexattr(to.c_str(), "user.xdg.tags");
      }
      // And so the copy read its own back: its file system lost the tag.
      if (report.attributes) {
        std::erase_if(report.attributes->copy,
                      [](const ExtendedAttribute& a) { return a.name == "user.xdg.tags"; });
      }
    }
    if (noteList) report.notes.push_back(from.string() + ": system.posix_acl_access");
    return copied;
  }
};

TEST_F(PlanAndRunTest, ACopyWithoutItsAttributesIsNeverNamedAndWhatWasLeftOutIsReported) {
  const fs::path lib = home.sourceLocalLibrary(sourceID);
  write(lib / "Tagged.pdf", "%PDF tagged");
  write(home.preferencesFile(sourceID), preferencesWithLanguages());
  if (::lsetxattr((lib / "Tagged.pdf").c_str(), "user.xdg.tags", "red", 3, 0) != 0) {
    GTEST_SKIP() << "no user attributes on this file system";
  }
  const fs::path copy = home.targetLocalLibrary(targetID) / "Tagged.pdf";
  AttributeFaults faulty(realFiles);
  for (ContentCheck check : {ContentCheck::sizeAndTime, ContentCheck::bytes}) {
    SCOPED_TRACE(check == ContentCheck::bytes ? "bytes" : "size and time");
    faulty.stripTag = true;
    const MigrationOutcome stripped = migrateFully(platformWith(faulty), targetID, false, check);
    ASSERT_TRUE(stripped.failure);
    EXPECT_EQ(stripped.failure->message,
              formatted(verifyCopyDiffersText, copy, lib / "Tagged.pdf",
                        formatted(verifyAttributeMissingText, "user.xdg.tags")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(copy))) << "checked before it got its name";
  }

  faulty.stripTag = false;
  faulty.noteList = true;
  const MigrationOutcome noted = migrateFully(platformWith(faulty), targetID, false);
  ASSERT_FALSE(noted.failure) << noted.failure->message;
  const std::string note = (lib / "Tagged.pdf").string() + ": system.posix_acl_access";
  ASSERT_EQ(noted.steps[0].items.size(), 1u);
  EXPECT_EQ(noted.steps[0].items[0].notKept, std::vector<std::string>{note});
  EXPECT_NE(log.text().find(formatted(copyNotKeptText, note)), std::string::npos) << log.text();
  RunSummary summary;
  summary.steps = noted.steps;
  EXPECT_NE(jsonReport(summary).find("\"notKept\": [\n            \"" + note + "\""),
            std::string::npos)
      << jsonReport(summary);
  char tag[8];
  EXPECT_EQ(::lgetxattr(copy.c_str(), "user.xdg.tags", tag, sizeof tag), 3);
}

// A failed copy keeps the step's message as it is and says why beside it, in
// the outcome and in the report.
TEST_F(PlanAndRunTest, FailuresCarryTheSystemsCause) {
  const fs::path library = home.sourceLocalLibrary(sourceID);
  write(library / "A.pdf", "%PDF a");
  FaultFileSystem full(realFiles);
  full.failCallsFrom(FileOperation::copyFileNoReplace, 1, ENOSPC);
  full.failCallsFrom(FileOperation::copyItem, 1, ENOSPC);
  full.failCallsFrom(FileOperation::copyUnnamed, 1, ENOSPC);

  const MigrationOutcome outcome = migrateFully(platformWith(full), targetID, false);
  ASSERT_TRUE(outcome.failure);
  EXPECT_EQ(outcome.failure->message, formatted(cantCopyLibraryItemText, library / "A.pdf",
                                                home.targetLocalLibrary(targetID) / "A.pdf"));
  EXPECT_EQ(outcome.failure->cause, "No space left on device");

  RunSummary summary;
  summary.steps = outcome.steps;
  summary.failure = outcome.failure;
  summary.exitStatus = 1;
  const std::string json = jsonReport(summary);
  EXPECT_NE(json.find("\"cause\": \"No space left on device\""), std::string::npos) << json;
}

}  // namespace
}  // namespace tarvo::testing
