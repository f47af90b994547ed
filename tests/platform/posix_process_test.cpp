// The real child-process runner: exit statuses, signals, and executables that
// cannot be started.
#include "platform/posix_process.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(PosixProcessRunner, ReportsExitStatusOrSignal) {
  PosixProcessRunner runner;
  struct Case {
    std::vector<std::string> arguments;
    int status;
  };
  const std::vector<Case> cases = {
      {{"-c", "exit 0"}, 0},
      {{"-c", "exit 7"}, 7},
      {{"-c", "exit 255"}, 255},
      {{"-c", "kill -TERM $$"}, 128 + 15},
      // Arguments reach the child as they are, without a shell in between.
      {{"-c", "[ \"$1\" = 'a b;c' ] && exit 3", "sh", "a b;c"}, 3},
  };
  for (const Case& c : cases) {
    Result<int> status = runner.run("/bin/sh", c.arguments);
    ASSERT_TRUE(status.ok()) << c.arguments[1] << ": " << status.error().description;
    EXPECT_EQ(*status, c.status) << c.arguments[1];
  }
}

TEST(PosixProcessRunner, AnExecutableThatCannotStartIsAnError) {
  PosixProcessRunner runner;
  Result<int> missing = runner.run("/nonexistent/tool", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_NE(missing.error().description.find("No such file or directory"), std::string::npos);

  // A bare name is not looked up on PATH.
  Result<int> bare = runner.run("sh", {"-c", "exit 0"});
  EXPECT_FALSE(bare.ok());

  Result<int> notExecutable = runner.run("/etc/hostname", {});
  EXPECT_FALSE(notExecutable.ok());
}

TEST(RunningExecutablePath, IsThisTest) {
  const auto path = runningExecutablePath();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->filename(), "platform_tests");
  EXPECT_TRUE(path->is_absolute());
}

}  // namespace
}  // namespace tarvo
