// The built tarvo-migration-assistant on its command line: --help and
// --version answer and exit, and without a display it says so in one line
// and exits with a status, never by a signal.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/fake_app/fake_process.h"
#include "tests/support/test_home.h"

namespace tarvo::testing {
namespace {

namespace fs = std::filesystem;

struct Ran {
  int status = -1;  // the exit status; -1 when it ended otherwise
  bool signalled = false;
  std::string out, err;
};

Ran runAssistant(const std::vector<std::string>& args, std::vector<std::string> environment = {}) {
  TestHome home;
  const fs::path out = home.home() / "out";
  const fs::path err = home.home() / "err";
  environment.push_back("HOME=" + home.home().string());
  ChildProcess child(fs::path(TARVO_BIN_DIR) / "tarvo-migration-assistant", args,
                     {environment, out, err});
  Ran ran;
  const std::optional<int> status = child.reapWithin(std::chrono::seconds(30));
  EXPECT_TRUE(status.has_value());
  if (status && WIFEXITED(*status)) ran.status = WEXITSTATUS(*status);
  if (status && WIFSIGNALED(*status)) ran.signalled = true;
  ran.out = TestHome::readFile(out);
  ran.err = TestHome::readFile(err);
  return ran;
}

TEST(AssistantCommandLine, HelpAndVersionAnswerAndExit) {
  const Ran help = runAssistant({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: tarvo-migration-assistant")) << help.out;
  EXPECT_EQ(help.err, "");
  const Ran version = runAssistant({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("tarvo-migration-assistant ")) << version.out;
  EXPECT_EQ(version.out.back(), '\n');
}

TEST(AssistantCommandLine, WithoutADisplayItSaysSoInOneLine) {
  const Ran ran = runAssistant(
      {}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=", "WAYLAND_DISPLAY=", "XDG_SESSION_TYPE="});
  EXPECT_FALSE(ran.signalled) << "ended by a signal";
  EXPECT_EQ(ran.status, 1);
  EXPECT_TRUE(ran.err.starts_with("tarvo-migration-assistant: no display")) << ran.err;
  EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
}

}  // namespace
}  // namespace tarvo::testing
