// tarvo-migrate --list, run as a child process on a test home: the rows in
// catalogue order, one line each, and where it looked when it found nothing.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/tarvo_migrate_child.h"
#include "tests/support/test_home.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using testing::AppSpec;
using testing::appSpec;
using testing::CliResult;
using testing::runTarvoMigrate;
using testing::TestHome;

// tarvo-migrate on `home`, its streams kept in `streams` (by default the home).
CliResult runTool(const fs::path& home, const std::vector<std::string>& args,
                  const fs::path& streams = {}) {
  return runTarvoMigrate(home, args, {.streams = streams});
}

TEST(TarvoMigrate, ListsInstalledAppsInCatalogueOrder) {
  TestHome home;
  // Installed in an order unlike the catalogue's.
  const auto retail =
      home.installApp(appSpec("com.brevan.TarvoPDFPro.retail", "Tarvo PDF Pro", "1.2"));
  const auto store = home.installApp(appSpec("com.brevan.TarvoPDF.mas", "Tarvo PDF", "3.1"));
  const auto setapp = home.installApp(appSpec("com.quendale.dravik-setapp", "Dravik", "4.2"));
  const auto dravik =
      home.installApp(appSpec("com.quendale.Dravik13.MacAppStore", "Dravik", "13.0"));

  const CliResult run = runTool(home.home(), {"--list"});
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
  const auto odd = home.installApp(appSpec("com.quendale.Dravik", "Dra\tvik\nsource\tfake", "1.0"));
  AppSpec noPrefs = appSpec("com.brevan.TarvoPDFPro", "Tarvo PDF Pro", "2.0");
  noPrefs.preferencesFile = false;
  home.installApp(noPrefs);

  const CliResult run = runTool(home.home(), {"--list"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "source\tcom.quendale.Dravik\tDra vik source fake (1.0)\t" + odd.string() + "\n");
  EXPECT_EQ(run.err, "Couldn't find prefs at " +
                         home.preferencesFile("com.brevan.TarvoPDFPro").string() + "\n");
}

// The reason, then where to read more: the whole usage would scroll the
// reason away.
// Nothing found says where it looked; root on root's own home (as a bare
// sudo runs it) is told how to name a user's home instead.
TEST(TarvoMigrate, AnEmptyListNamesTheHomeAndRootOnItsOwnHomeGetsAHint) {
  TestHome home;
  const CliResult empty = runTool(home.home(), {"--list"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err,
            "tarvo-migrate: no source or target is installed. Looked in /Applications, "
            "/Applications/Setapp and " +
                (home.home() / "Applications").string() + ", for the home " + home.home().string() +
                " (from $HOME)\n");
  EXPECT_EQ(empty.err.find("root's own home"), std::string::npos);

  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const struct passwd* root = ::getpwuid(0);
  ASSERT_NE(root, nullptr);
  const CliResult asRoot = runTool(root->pw_dir, {"--list"}, home.home());
  EXPECT_EQ(asRoot.status, 0);
  EXPECT_TRUE(asRoot.err.starts_with("tarvo-migrate: running as root on root's own home " +
                                     std::string(root->pw_dir) +
                                     ": to migrate a user's data, run it as that user (sudo -u "
                                     "USER -H tarvo-migrate ...) or name their home "
                                     "(HOME=/home/USER tarvo-migrate ...)\n"))
      << asRoot.err;
}

}  // namespace
}  // namespace tarvo
