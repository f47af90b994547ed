// The built tarvo-migrate, run as a child process on a test home.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/options.h"
#include "tests/support/test_home.h"

// POSIX leaves this declaration to the program. It stands outside the namespaces because inside
// tarvo it would name a different variable.
extern char** environ;

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using testing::AppSpec;
using testing::TestHome;

// A status of -1 means there is no exit status to judge: the tool did not start, or a signal ended
// it.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs tarvo-migrate with HOME set to `home`, its streams captured in files
// in `scratch` (by default the home).
Outcome runTool(const fs::path& home, std::vector<std::string> args, fs::path scratch = {}) {
  const std::string tool = std::string(TARVO_BIN_DIR) + "/tarvo-migrate";
  if (scratch.empty()) scratch = home;
  const fs::path outFile = scratch / "stdout.txt";
  const fs::path errFile = scratch / "stderr.txt";
  // Goes in first as argv[0]; inserting after the pointers below were taken could leave them
  // dangling.
  args.insert(args.begin(), tool);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // The inherited HOME is dropped, so the one added below is the only entry and the child cannot
    // pick up the real home.
    if (std::string_view(*e).starts_with("HOME=")) continue;
    env.emplace_back(*e);
  }
  env.push_back("HOME=" + home.string());
  // Pointers are taken only once env is complete, since a further push_back could move the
  // strings.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is empty, so a tool that tried to read it would meet the end of the file
  // instead of waiting on a terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Files take any amount of output without a reader, so the parent can simply wait for the child;
  // a full pipe would block both.
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = 0;
  Outcome outcome;
  // The tool is named by its path and PATH is not searched. A failure comes back as the return
  // value, not in errno.
  const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return outcome;
  int status = 0;
  // WEXITSTATUS means something only after a normal exit, so a child ended by a signal keeps the
  // -1.
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  outcome.out = TestHome::readFile(outFile);
  outcome.err = TestHome::readFile(errFile);
  // Both are removed so that a later run in the same home finds no trace of this one.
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
  // Sources come before targets, each group in catalogue order: Dravik13 was installed last and is
  // listed first. A row is role, identifier, name with version, and path, split by tabs.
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
  // The target without preferences gets no row but a log line, which gives the test something to
  // find on standard error.
  noPrefs.preferencesFile = false;
  home.installApp(noPrefs);

  const Outcome run = runTool(home.home(), {"--list"});
  EXPECT_EQ(run.status, 0);
  // The tab and the line break in the name each become one space, so the row keeps its four fields
  // on one line.
  EXPECT_EQ(run.out,
            "source\tcom.quendale.Dravik\tDra vik source fake (1.0)\t" + odd.string() + "\n");
  EXPECT_EQ(run.err, "Couldn't find prefs at " +
                         home.preferencesFile("com.brevan.TarvoPDFPro").string() + "\n");
}

// The reason, then where to read more: the whole usage would scroll the
// reason away.
TEST(TarvoMigrate, UsageErrorsExitTwoWithTheReasonAndAPointerToHelp) {
  TestHome home;
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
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
    // Nothing is installed here, and still the exit is 2: the arguments are refused before any
    // search.
    const Outcome run = runTool(home.home(), c.args);
    EXPECT_EQ(run.status, 2) << c.reason;
    EXPECT_EQ(run.out, "") << c.reason;
    EXPECT_EQ(run.err, "tarvo-migrate: " + c.reason + "\n" + std::string(tryHelpText));
  }
}

TEST(TarvoMigrate, HelpAndVersionOnStandardOutput) {
  TestHome home;
  const Outcome help = runTool(home.home(), {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, usageText());
  EXPECT_EQ(help.err, "");
  const Outcome shortHelp = runTool(home.home(), {"-h"});
  EXPECT_EQ(shortHelp.status, 0);
  EXPECT_EQ(shortHelp.out, usageText());

  const Outcome version = runTool(home.home(), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("tarvo-migrate ")) << version.out;
  // Rules out an empty version, which the two checks around this one would let through.
  EXPECT_GT(version.out.size(), std::string("tarvo-migrate \n").size());
  EXPECT_TRUE(version.out.ends_with("\n"));
  EXPECT_EQ(version.err, "");
}

// Nothing found says where it looked; root on root's own home (as a bare
// sudo runs it) is told how to name a user's home instead.
TEST(TarvoMigrate, AnEmptyListNamesTheHomeAndRootOnItsOwnHomeGetsAHint) {
  TestHome home;
  const Outcome empty = runTool(home.home(), {"--list"});
  // Finding nothing is no failure of --list: it exits 0 with no rows, and the explanation goes to
  // standard error.
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err,
            "tarvo-migrate: no source or target is installed. Looked in /Applications, "
            "/Applications/Setapp and " +
                (home.home() / "Applications").string() + ", for the home " + home.home().string() +
                " (from $HOME)\n");
  // Holds when the tests run as root too, because the hint is tied to root's own home and not to
  // the user alone.
  EXPECT_EQ(empty.err.find("root's own home"), std::string::npos);

  // The skip comes only here, so the part above is checked for every user.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const struct passwd* root = ::getpwuid(0);
  ASSERT_NE(root, nullptr);
  // The streams are captured in the test home, so that the test puts no files of its own into
  // root's real home.
  const Outcome asRoot = runTool(root->pw_dir, {"--list"}, home.home());
  EXPECT_EQ(asRoot.status, 0);
  // Only the start is compared, since what follows the hint depends on the applications this
  // machine has.
  EXPECT_TRUE(asRoot.err.starts_with("tarvo-migrate: running as root on root's own home " +
                                     std::string(root->pw_dir) +
                                     ": to migrate a user's data, run it as that user (sudo -u "
                                     "USER -H tarvo-migrate ...) or name their home "
                                     "(HOME=/home/USER tarvo-migrate ...)\n"))
      << asRoot.err;
}

}  // namespace
}  // namespace tarvo
