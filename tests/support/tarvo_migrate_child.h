// The built tarvo-migrate run as a child process on a test home, judged by
// its exit status and its two output streams.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fake_app/fake_process.h"
#include "tests/support/test_home.h"

namespace tarvo::testing {

struct CliResult {
  int status = -1;  // the exit status; -1 when it was killed or did not finish
  std::string out, err;
};

struct CliRunOptions {
  // When set, bash's `ulimit LIMIT` ("-v KiB", "-n descriptors") holds the
  // run, after the descriptors inherited from whoever runs the test are
  // closed, so that a limit of descriptors means the same wherever the test
  // runs.
  std::string limit;
  // The folder of the files that keep the standard streams; empty: the home.
  std::filesystem::path streams;
};

// Runs tarvo-migrate with `args`, HOME set to `home` and TMPDIR to home/tmp
// (which the caller makes for a run that needs a temporary folder), standard
// input from /dev/null. A run that does not end within 90 seconds fails the
// test.
inline CliResult runTarvoMigrate(const std::filesystem::path& home,
                                 const std::vector<std::string>& args,
                                 const CliRunOptions& options = {}) {
  const std::filesystem::path streams = options.streams.empty() ? home : options.streams;
  const std::filesystem::path out = streams / "cli-stdout";
  const std::filesystem::path err = streams / "cli-stderr";
  const std::filesystem::path program = std::filesystem::path(TARVO_BIN_DIR) / "tarvo-migrate";
  std::filesystem::path executable = program;
  std::vector<std::string> childArgs = args;
  if (!options.limit.empty()) {
    const std::string closeInherited =
        "for fd in /proc/$$/fd/*; do n=${fd##*/}; [ \"$n\" -gt 2 ] && eval \"exec $n>&-\"; "
        "done 2>/dev/null; ";
    executable = "/bin/bash";
    childArgs = {"-c", closeInherited + "ulimit " + options.limit + " && exec \"$0\" \"$@\"",
                 program.string()};
    childArgs.insert(childArgs.end(), args.begin(), args.end());
  }
  ChildProcess cli(executable, childArgs,
                   {{"HOME=" + home.string(), "TMPDIR=" + (home / "tmp").string()}, out, err});
  CliResult result;
  const auto status = cli.reapWithin(std::chrono::seconds(90));
  EXPECT_TRUE(status) << "tarvo-migrate did not finish";
  if (status && WIFEXITED(*status)) result.status = WEXITSTATUS(*status);
  result.out = TestHome::readFile(out);
  result.err = TestHome::readFile(err);
  return result;
}

}  // namespace tarvo::testing
