// The built tarvo-migrate, run as a child process on a test home: its usage
// errors, help and version.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/options.h"
#include "tests/support/tarvo_migrate_child.h"
#include "tests/support/test_home.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using testing::CliResult;
using testing::runTarvoMigrate;
using testing::TestHome;

// Keeps the calls in this file short: the home and the arguments go on unchanged to the shared
// child-process helper.
CliResult runTool(const fs::path& home, const std::vector<std::string>& args) {
  return runTarvoMigrate(home, args);
}

// One home with nothing installed in it serves the whole table. A missing application would exit
// 3, so the 2 shows that the command line is judged before applications are looked for.
TEST(TarvoMigrate, UsageErrorsExitTwoWithTheReasonAndAPointerToHelp) {
  TestHome home;
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  // A value that starts with a dash still belongs to the option before it: "-5" is refused as a
  // number of seconds, while "-x" standing alone is an unexpected argument.
  const std::vector<Case> cases = {
      {{"--bogus"}, "unknown option: --bogus"},
      {{"-x"}, "unexpected argument: -x"},
      {{"--source", "com.quendale.Dravik/../../x"},
       "unknown source bundle identifier: com.quendale.Dravik/../../x"},
      {{"--target", "com.quendale.Dravik"},
       "unknown target bundle identifier: com.quendale.Dravik"},
      {{"--wait-seconds", "-5"}, "--wait-seconds takes a whole number of seconds, 0 or more: -5"},
      {{"--target"}, "missing value for --target"},
      {{"--report", ""}, "--report takes the name of a file"},
      {{"--list", "--report", "x"}, "--list cannot be combined with the options of a run"},
  };
  for (const auto& c : cases) {
    const CliResult run = runTool(home.home(), c.args);
    EXPECT_EQ(run.status, 2) << c.reason;
    EXPECT_EQ(run.out, "") << c.reason;
    // The whole stream is compared, so one extra log line on standard error fails the case too.
    EXPECT_EQ(run.err, "tarvo-migrate: " + c.reason + "\n" + std::string(tryHelpText));
  }
}

TEST(TarvoMigrate, HelpAndVersionOnStandardOutput) {
  TestHome home;
  const CliResult help = runTool(home.home(), {"--help"});
  EXPECT_EQ(help.status, 0);
  // usageText() runs here in the test's own process and must equal what the child printed.
  EXPECT_EQ(help.out, usageText());
  EXPECT_EQ(help.err, "");
  const CliResult shortHelp = runTool(home.home(), {"-h"});
  EXPECT_EQ(shortHelp.status, 0);
  EXPECT_EQ(shortHelp.out, usageText());

  const CliResult version = runTool(home.home(), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("tarvo-migrate ")) << version.out;
  // The prefix and the line break alone make 15 characters and would pass both the starts_with and
  // the ends_with check. A longer text means that something stands between them as the version.
  EXPECT_GT(version.out.size(), std::string("tarvo-migrate \n").size());
  EXPECT_TRUE(version.out.ends_with("\n"));
  EXPECT_EQ(version.err, "");
}

}  // namespace
}  // namespace tarvo
