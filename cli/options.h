// The command line of tarvo-migrate.
//
//   tarvo-migrate --list
//   tarvo-migrate [--source BUNDLE_ID] [--target BUNDLE_ID] [--quit-target]
//                 [--wait-seconds N] [--dry-run] [--json] [--compare-contents]
//   tarvo-migrate --help | --version
//
// Identifiers from the command line never become paths unchecked: a --source
// must be an entry of sourceBundleIDs() and a --target one of
// targetBundleIDs(), exactly, letter case included.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"

namespace tarvo {

struct Options {
  bool list = false, help = false, version = false, quitTarget = false, dryRun = false,
       json = false, compareContents = false;
  std::optional<std::string> source, target;
  int waitSeconds = 60;
};

// The usage text, several lines, ending with a newline.
const std::string& usageText();

// Options from argv[1..argc-1], "--name value" or "--name=value". An Error
// whose description is a one-line reason (the caller prints it and the usage
// on standard error and exits 2) for: an unknown option, an option without
// its value, a value given to a flag, a stray argument, an option given
// twice, a --wait-seconds that is not a whole number from 0 to 2147483647,
// an identifier not in the catalogue ("unknown source bundle identifier: X",
// "unknown target bundle identifier: X"), and --list together with options
// of a migration run. --help and --version take precedence over everything
// else once the command line parses.
Result<Options> parseOptions(int argc, char** argv);

}  // namespace tarvo
