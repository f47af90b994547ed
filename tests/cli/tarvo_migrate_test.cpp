// The built tarvo-migrate, run as a child process on a test home.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/test_home.h"

extern char** environ;

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using testing::AppSpec;
using testing::TestHome;

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs tarvo-migrate with HOME set to `home`, its streams captured in files.
Outcome runTool(const fs::path& home, std::vector<std::string> args) {
  const std::string tool = std::string(TARVO_BIN_DIR) + "/tarvo-migrate";
  const fs::path outFile = home / "stdout.txt";
  const fs::path errFile = home / "stderr.txt";
  args.insert(args.begin(), tool);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::string_view(*e).starts_with("HOME=")) continue;
    env.emplace_back(*e);
  }
  env.push_back("HOME=" + home.string());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = 0;
  Outcome outcome;
  const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return outcome;
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  outcome.out = TestHome::readFile(outFile);
  outcome.err = TestHome::readFile(errFile);
  fs::remove(outFile);
  fs::remove(errFile);
  return outcome;
}

AppSpec app(std::string bundleID, std::string name, std::string version) {
  AppSpec a;
  a.bundleID = std::move(bundleID);
  a.name = std::move(name);
  a.version = std::move(version);
  return a;
}

TEST(TarvoMigrate, ListsInstalledAppsInCatalogueOrder) {
  TestHome home;
  // Installed in an order unlike the catalogue's.
  const auto retail = home.installApp(app("com.brevan.TarvoPDFPro.retail", "Tarvo PDF Pro", "1.2"));
  const auto store = home.installApp(app("com.brevan.TarvoPDF.mas", "Tarvo PDF", "3.1"));
  const auto setapp = home.installApp(app("com.quendale.dravik-setapp", "Dravik", "4.2"));
  const auto dravik = home.installApp(app("com.quendale.Dravik13.MacAppStore", "Dravik", "13.0"));

  const Outcome run = runTool(home.home(), {"--list"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "source\tcom.quendale.Dravik13.MacAppStore\tDravik (Mac App Store) (13.0)\t" +
                         dravik.string() + "\n" +
                         "source\tcom.quendale.dravik-setapp\tDravik (Setapp) (4.2)\t" +
                         setapp.string() + "\n" +
                         "target\tcom.brevan.TarvoPDFPro.retail\tTarvo PDF Pro (1.2)\t" +
                         retail.string() + "\n" +
                         "target\tcom.brevan.TarvoPDF.mas\tTarvo PDF (Mac App Store) (3.1)\t" +
                         store.string() + "\n");
}

// Scripts read the rows from standard output: log lines go to standard error.
TEST(TarvoMigrate, ListRowsStayOneLineAndLogLinesGoToStandardError) {
  TestHome home;
  // A name from the bundle holding a tab and a line break cannot forge a row.
  const auto odd = home.installApp(app("com.quendale.Dravik", "Dra\tvik\nsource\tfake", "1.0"));
  AppSpec noPrefs = app("com.brevan.TarvoPDFPro", "Tarvo PDF Pro", "2.0");
  noPrefs.preferencesFile = false;
  home.installApp(noPrefs);

  const Outcome run = runTool(home.home(), {"--list"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "source\tcom.quendale.Dravik\tDra vik source fake (1.0)\t" + odd.string() + "\n");
  EXPECT_EQ(run.err, "Couldn't find prefs at " +
                         home.preferencesFile("com.brevan.TarvoPDFPro").string() + "\n");
}

TEST(TarvoMigrate, UsageErrorsExitTwoWithReasonAndUsageOnStandardError) {
  TestHome home;
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"--source", "com.quendale.Dravik/../../x"},
      {"--target", "com.quendale.Dravik"},
      {"--wait-seconds", "-5"},
      {"--target"},
  };
  for (const auto& args : cases) {
    const Outcome run = runTool(home.home(), args);
    EXPECT_EQ(run.status, 2) << args[0];
    EXPECT_EQ(run.out, "") << args[0];
    EXPECT_TRUE(run.err.starts_with("tarvo-migrate: ")) << run.err;
    EXPECT_NE(run.err.find("\nusage: tarvo-migrate --list\n"), std::string::npos) << run.err;
  }
  const Outcome unknown = runTool(home.home(), {"--source", "com.example.Nope"});
  EXPECT_TRUE(unknown.err.starts_with(
      "tarvo-migrate: unknown source bundle identifier: com.example.Nope\n"))
      << unknown.err;
}

TEST(TarvoMigrate, HelpAndVersionOnStandardOutput) {
  TestHome home;
  const Outcome help = runTool(home.home(), {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("usage: tarvo-migrate --list\n")) << help.out;
  EXPECT_EQ(help.err, "");

  const Outcome version = runTool(home.home(), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("tarvo-migrate ")) << version.out;
  EXPECT_GT(version.out.size(), std::string("tarvo-migrate \n").size());
  EXPECT_TRUE(version.out.ends_with("\n"));
  EXPECT_EQ(version.err, "");
}

}  // namespace
}  // namespace tarvo
