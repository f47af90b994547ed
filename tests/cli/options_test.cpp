/*
 * Checks how a command line becomes an Options value or a one-line reason, by calling parseOptions
 * in this process. Both tests go through parse(), which lays the arguments out as main() would
 * receive them. Accepted lines are judged field by field, defaults included, and refused lines by
 * the exact text of the error. Nothing is installed or started, so identifiers are judged without
 * an installed application.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo {
namespace {

// The program name goes in before the pointers are taken, because the insertion may move the
// strings that argv points into. Both vectors are gone once this returns, so the callers can read
// only what the result holds itself.
Result<Options> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "tarvo-migrate");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  // The closing null is not counted in argc, as for main(): {"--source"} gives an argc of 2 and
  // three pointers.
  argv.push_back(nullptr);
  return parseOptions(static_cast<int>(args.size()), argv.data());
}

TEST(ParseOptions, ReadsARun) {
  // The source is given as two arguments and the target in one with "=", so both spellings are
  // read in a single line.
  auto options = parse({"--source", "com.quendale.Dravik", "--target=com.brevan.TarvoPDF.mas",
                        "--quit-target", "--wait-seconds", "0", "--dry-run", "--json"});
  ASSERT_TRUE(options) << options.error().description;
  EXPECT_EQ(options->source, "com.quendale.Dravik");
  EXPECT_EQ(options->target, "com.brevan.TarvoPDF.mas");
  EXPECT_TRUE(options->quitTarget && options->dryRun && options->json);
  EXPECT_FALSE(options->list || options->help || options->version);
  // The 0 was given and must not be taken for "not set", which would yield the default of 60
  // checked below.
  EXPECT_EQ(options->waitSeconds, 0);

  options = parse({});
  ASSERT_TRUE(options);
  EXPECT_EQ(options->waitSeconds, 60);
  EXPECT_FALSE(options->source || options->target);

  // Help wins over whatever else was asked, once the command line parses.
  options = parse({"--list", "--source", "not.in.catalogue", "--help"});
  // The same line without --help breaks two rules of the table below: an identifier outside the
  // catalogue, and --list beside an option of a run. Help lifts both.
  ASSERT_TRUE(options);
  EXPECT_TRUE(options->help);
}

// Covers values as well as spelling: 99999999999 is all digits but beyond a 32-bit int,
// "com.quendale.dravik" differs from a known source only in case, and a target's identifier is
// refused as a source.
TEST(ParseOptions, RefusesWithOneLineReason) {
  const struct {
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {{"--lst"}, "unknown option: --lst"},
      {{"-l"}, "unexpected argument: -l"},
      {{"list"}, "unexpected argument: list"},
      {{"--source"}, "missing value for --source"},
      {{"--target", "com.brevan.TarvoPDF.mas", "--wait-seconds"},
       "missing value for --wait-seconds"},
      {{"--wait-seconds", "-1"}, "--wait-seconds takes a whole number of seconds, 0 or more: -1"},
      {{"--wait-seconds", "1.5"}, "--wait-seconds takes a whole number of seconds, 0 or more: 1.5"},
      {{"--wait-seconds", ""}, "--wait-seconds takes a whole number of seconds, 0 or more: "},
      {{"--wait-seconds", "99999999999"},
       "--wait-seconds takes a whole number of seconds, 0 or more: 99999999999"},
      {{"--json=yes"}, "--json takes no value"},
      {{"--dry-run", "--dry-run"}, "--dry-run given more than once"},
      {{"--source", "com.quendale.Dravik", "--source", "com.quendale.DravikPro"},
       "--source given more than once"},
      {{"--source", "../../etc"}, "unknown source bundle identifier: ../../etc"},
      {{"--source", "com.quendale.dravik"},
       "unknown source bundle identifier: com.quendale.dravik"},
      {{"--source", "com.brevan.TarvoPDFPro"},
       "unknown source bundle identifier: com.brevan.TarvoPDFPro"},
      {{"--target", "com.quendale.Dravik"},
       "unknown target bundle identifier: com.quendale.Dravik"},
      {{"--list", "--quit-target"}, "--list cannot be combined with the options of a run"},
  };
  for (const auto& c : cases) {
    const auto options = parse(c.args);
    std::string shown;
    // Brackets round each argument keep an empty one visible: the case with no number of seconds
    // reads " [--wait-seconds] []".
    for (const auto& a : c.args) shown += " [" + a + "]";
    // An accepted line ends the whole test here, since error() below may be read only on a
    // refusal.
    ASSERT_FALSE(options) << shown;
    EXPECT_EQ(options.error().description, c.reason) << shown;
  }
}

}  // namespace
}  // namespace tarvo
