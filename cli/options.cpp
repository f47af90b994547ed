/*
 * Reads the command line in one pass from left to right that stops at the first error, then checks
 * the options against each other and against the catalogue. Flags are looked up in a table and set
 * through member pointers, while options with a value go through setValue, which refuses repeats.
 * The combined check runs last because it needs the whole set, and it is skipped when help or the
 * version is asked for. reportRequestOf walks argv on its own and has no error to return, so it
 * can be used whether or not the full parse succeeded.
 */
#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "discovery/catalogue.h"

namespace tarvo {

namespace {

// The reasons of a usage error (base/text.h): the option or the argument as
// it was given.
constexpr std::string_view unknownOptionText = "unknown option: {}";
constexpr std::string_view missingValueText = "missing value for {}";
constexpr std::string_view unexpectedValueText = "{} takes no value";
constexpr std::string_view unexpectedArgumentText = "unexpected argument: {}";
constexpr std::string_view givenTwiceText = "{} given more than once";
constexpr std::string_view badWaitSecondsText =
    "--wait-seconds takes a whole number of seconds, 0 or more: {}";
constexpr std::string_view unknownSourceText = "unknown source bundle identifier: {}";
constexpr std::string_view unknownTargetText = "unknown target bundle identifier: {}";
constexpr std::string_view listAloneText = "--list cannot be combined with the options of a run";
constexpr std::string_view emptyReportText = "--report takes the name of a file";

// Fills the reason's {} with `given`. Reasons without a placeholder, such as listAloneText, are
// passed alone and leave `given` empty.
Error usageError(std::string_view reason, std::string_view given = {}) {
  return Error{formatted(reason, given), 0};
}

bool contains(const std::vector<std::string>& list, const std::string& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// Digits only: a sign, blanks or a fraction are refused rather than read
// differently from what the caller meant.
std::optional<int> parseSeconds(std::string_view text) {
  // all_of holds for an empty range, so the digit test alone would let "--wait-seconds=" through.
  if (text.empty()) return std::nullopt;
  // from_chars accepts a leading minus for an int, so "-5" would be read as a number without this
  // test.
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits can still overflow an int: "2147483648" sets ec to result_out_of_range and is refused,
  // while "2147483647" passes. Leading zeros are harmless, so "007" gives 7.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The options that take no value, and the field each sets.
struct Flag {
  std::string_view name;
  // The field also records that the flag was given: it starts false, and parseOptions refuses the
  // flag when it is already true.
  bool Options::*field;
};
constexpr Flag flags[] = {
    {"--list", &Options::list},
    {"--help", &Options::help},
    {"--version", &Options::version},
    {"--quit-target", &Options::quitTarget},
    {"--dry-run", &Options::dryRun},
    {"--json", &Options::json},
    {"--compare-contents", &Options::compareContents},
};

// Sets the option `name` (one that takes a value) to `value`.
Status setValue(Options& options, bool& waitGiven, std::string_view name, std::string_view value) {
  // The caller must already have checked that the name is one of the four options with a value,
  // because this function has no branch for an unknown one.
  if (name == "--wait-seconds") {
    // waitSeconds starts at 60, so its value cannot tell "--wait-seconds 60" from no option at
    // all. waitGiven keeps that difference, for this test and for checkCombination.
    if (waitGiven) return usageError(givenTwiceText, name);
    const auto seconds = parseSeconds(value);
    if (!seconds) return usageError(badWaitSecondsText, value);
    options.waitSeconds = *seconds;
    waitGiven = true;
    return {};
  }
  if (name == "--report") {
    if (options.reportFile) return usageError(givenTwiceText, name);
    // An optional holding an empty path would count as a report file, so the empty value is
    // refused before it is stored.
    if (value.empty()) return usageError(emptyReportText);
    options.reportFile = std::filesystem::path(value);
    return {};
  }
  // Whatever is neither of the two names above lands here, and anything but --source is taken as
  // --target. A new option with a value needs its own branch before this line as well as a place
  // in parseOptions' list of names. The identifier is stored unchecked, and checkCombination looks
  // it up later.
  auto& slot = name == "--source" ? options.source : options.target;
  if (slot) return usageError(givenTwiceText, name);
  slot = std::string(value);
  return {};
}

// Whether the options, each understood, make a command together.
Status checkCombination(const Options& options, bool waitGiven) {
  // Identifiers are checked before --list, so "--list --source X" with an unknown X reports the
  // identifier and not the combination.
  if (options.source && !contains(sourceBundleIDs(), *options.source)) {
    return usageError(unknownSourceText, *options.source);
  }
  if (options.target && !contains(targetBundleIDs(), *options.target)) {
    return usageError(unknownTargetText, *options.target);
  }
  // waitGiven stands in for waitSeconds here, since the default of 60 would otherwise look like an
  // option of a run.
  if (options.list &&
      (options.source || options.target || options.quitTarget || options.dryRun || options.json ||
       options.compareContents || options.reportFile || waitGiven)) {
    return usageError(listAloneText);
  }
  return {};
}

}  // namespace

const std::string& usageText() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for callers.
  static const std::string text =
      "usage: tarvo-migrate --list\n"
      "       tarvo-migrate [--source BUNDLE_ID] [--target BUNDLE_ID] [--quit-target]\n"
      "                     [--wait-seconds N] [--dry-run] [--json] [--report FILE]\n"
      "                     [--compare-contents]\n"
      "       tarvo-migrate --help | --version\n"
      "\n"
      "  --list            print the installed sources and targets, tab-separated:\n"
      "                    role, bundle identifier, display name, bundle path\n"
      "  --source ID       migrate from this source (needed when several are installed)\n"
      "  --target ID       migrate to this target (needed when several are installed)\n"
      "  --quit-target     ask a running target to quit and wait for it to exit\n"
      "  --wait-seconds N  how long to wait for the target to exit, and for another\n"
      "                    run into the same home to end (default 60)\n"
      "  --dry-run         change nothing; report what a run would do\n"
      "  --json            print a machine-readable report; log lines go to standard error\n"
      "  --report FILE     also write that report to FILE (atomically, mode 0600);\n"
      "                    the usual output goes on\n"
      "  --compare-contents\n"
      "                    read files to tell them apart and to verify the copies, rather\n"
      "                    than trust sizes and modification times\n"
      "  -h, --help        show this text\n"
      "  --version         show the version\n"
      "\n"
      "Exit status: 0 success, 1 a migration step failed, 2 usage error,\n"
      "3 source or target not installed, 4 the target is running,\n"
      "5 another run into the same home did not end in time,\n"
      "129 stopped by SIGHUP, 130 by SIGINT, 143 by SIGTERM (running again finishes the rest).\n";
  return text;
}

Result<Options> parseOptions(int argc, char** argv) {
  Options options;
  bool waitGiven = false;
  for (int i = 1; i < argc; ++i) {
    // The views point into argv and copy nothing. Only an exact "-h" is rewritten; "-h=1" fails
    // the next test as an unexpected argument.
    const std::string_view arg = argv[i] == std::string_view("-h") ? "--help" : argv[i];
    if (!arg.starts_with("--")) return usageError(unexpectedArgumentText, arg);

    std::string_view name = arg;
    std::optional<std::string_view> inlineValue;
    // The first '=' splits, so "--report=a=b" gives the name "--report" and the value "a=b".
    if (const auto eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      inlineValue = arg.substr(eq + 1);
    }

    const auto flag = std::find_if(std::begin(flags), std::end(flags),
                                   [&](const Flag& f) { return f.name == name; });
    if (flag != std::end(flags)) {
      // An empty inline value is still a value: "--json=" is refused just like "--json=1".
      if (inlineValue) return usageError(unexpectedValueText, name);
      bool& field = options.*(flag->field);
      if (field) return usageError(givenTwiceText, name);
      field = true;
      continue;
    }

    // Tested before a value is fetched, so an unknown option at the end of the line is reported as
    // unknown and not as missing its value.
    if (name != "--source" && name != "--target" && name != "--wait-seconds" &&
        name != "--report") {
      return usageError(unknownOptionText, name);
    }
    std::string_view value;
    if (inlineValue) {
      value = *inlineValue;
    } else if (i + 1 < argc) {
      // The next argument is taken whatever it looks like, even with leading dashes, and the
      // increment keeps the loop from reading it again as an option.
      value = argv[++i];
    } else {
      return usageError(missingValueText, name);
    }

    if (Status set = setValue(options, waitGiven, name, value); !set) return set.error();
  }

  // By now each argument has been understood, so "--help --bogus" has already failed, while
  // "--help --source X" succeeds even when X is not in the catalogue.
  if (options.help || options.version) return options;

  if (Status checked = checkCombination(options, waitGiven); !checked) return checked.error();
  return options;
}

ReportRequest reportRequestOf(int argc, char** argv) {
  ReportRequest request;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--json") request.json = true;
    // Once a file is found, the rest of argv is searched for --json alone.
    if (request.reportFile) continue;
    // 9 is the length of "--report=". An empty value does not settle the search, so "--report=
    // --report=r.json" yields r.json.
    if (arg.starts_with("--report=") && arg.size() > 9) {
      request.reportFile = std::filesystem::path(arg.substr(9));
    } else if (arg == "--report" && i + 1 < argc && argv[i + 1][0] != '\0') {
      // Stepping over the value keeps a file named "--json" from being read as the flag.
      request.reportFile = std::filesystem::path(argv[++i]);
    }
  }
  return request;
}

}  // namespace tarvo
