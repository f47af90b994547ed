// The command line of tarvo-migrate.
//
//   tarvo-migrate --list
//   tarvo-migrate [--source BUNDLE_ID] [--target BUNDLE_ID] [--quit-target]
//                 [--wait-seconds N] [--dry-run] [--json] [--report FILE]
//                 [--compare-contents]
//   tarvo-migrate --help (-h) | --version
//
// Identifiers from the command line never become paths unchecked: a --source
// must be an entry of sourceBundleIDs() and a --target one of
// targetBundleIDs(), exactly, letter case included.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tarvo {

struct Options {
  bool list = false, help = false, version = false, quitTarget = false, dryRun = false,
       json = false, compareContents = false;
  std::optional<std::string> source, target;
  // Where the JSON report goes besides (or instead of) standard output.
  std::optional<std::filesystem::path> reportFile;
  int waitSeconds = 60;
};

// What a command line asks of the report, as far as it can be read when the
// whole does not parse: --json anywhere, and the value of the first
// --report (given as "--report FILE" or "--report=FILE"), so that a usage
// error still reaches the caller's report.
struct ReportRequest {
  bool json = false;
  std::optional<std::filesystem::path> reportFile;
};
ReportRequest reportRequestOf(int argc, char** argv);

// The usage text, several lines, ending with a newline.
const std::string& usageText();

// What follows the reason of a usage error on standard error.
inline constexpr std::string_view tryHelpText = "Try 'tarvo-migrate --help'\n";

// Options from argv[1..argc-1], "--name value" or "--name=value"; "-h" is
// "--help". An Error whose description is a one-line reason (the caller
// prints it and tryHelpText on standard error and exits 2) for: an unknown option, an option
// without its value, a value given to a flag, a stray argument, an option given twice, a
// --wait-seconds that is not a whole number from 0 to 2147483647, an identifier not in the
// catalogue ("unknown source bundle identifier: X", "unknown target bundle identifier: X"), and
// --list together with options of a migration run, an empty --report. --help and --version take
// precedence over everything else once the command line parses.
Result<Options> parseOptions(int argc, char** argv);

}  // namespace tarvo
