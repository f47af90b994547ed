// tarvo-migrate: the migration without a window. Makes the real platform
// services once and hands them to the part the command line asks for.
//
// Standard output carries only log lines, --list's rows, the plan of
// --dry-run, the --json report and the texts of --help and --version; the
// usage after a wrong command line, and every other message, go to standard
// error.
//
// Run by root on a home of another user, it works as that user
// (cli/home_owner.h), for --list as for a run.
#include <cstdio>
#include <string>
#include <string_view>

#include "base/paths.h"
#include "base/text.h"
#include "cli/home_owner.h"
#include "cli/list.h"
#include "cli/options.h"
#include "cli/unattended_run.h"
#include "platform/platform.h"

namespace {

constexpr int usageStatus = 2;
constexpr int failedStatus = 1;

// The texts of base/text.h.
// The reason of a usage error, or why the run cannot begin.
constexpr std::string_view failedText = "tarvo-migrate: {}\n";
// The version.
constexpr std::string_view versionText = "tarvo-migrate {}\n";
// ownerNameText with the owner's name (shown escaped), or nothing; and the
// owner's user id.
constexpr std::string_view workingAsText =
    "tarvo-migrate: running as root on another user's home: working as its owner ({}uid {})\n";
constexpr std::string_view ownerNameText = "{}, ";

void put(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

namespace {

int run(int argc, char** argv) {
  auto parsed = tarvo::parseOptions(argc, argv);
  if (!parsed) {
    put(stderr, tarvo::formatted(failedText, parsed.error().description));
    put(stderr, tarvo::usageText());
    return usageStatus;
  }
  const tarvo::Options& options = *parsed;
  if (options.help) {
    put(stdout, tarvo::usageText());
    return 0;
  }
  if (options.version) {
    put(stdout, tarvo::formatted(versionText, TARVO_VERSION));
    return 0;
  }

  // With --json the report owns standard output, and with --list its rows
  // do, so the log moves aside.
  tarvo::RealPlatform real(options.json || options.list ? stderr : stdout);
  const tarvo::Platform platform = real.platform();
  // Nothing of the home has been touched yet.
  const auto owner = tarvo::becomeHomeOwner(platform.files.homeDirectory());
  if (!owner) {
    put(stderr, tarvo::formatted(failedText, owner.error().description));
    // A home root must not work on is refused like a wrong command line.
    return owner.error().code == 0 ? usageStatus : failedStatus;
  }
  if (*owner) {
    const tarvo::HomeOwner& user = **owner;
    put(stderr, tarvo::formatted(workingAsText,
                                 user.name.empty()
                                     ? std::string()
                                     : tarvo::formatted(ownerNameText, tarvo::shownName(user.name)),
                                 user.uid));
  }
  if (options.list) return tarvo::printInstalledApps(platform, stdout);
  return tarvo::runUnattended(platform, options);
}

}  // namespace

// Every step turns its own failures into messages; what still escapes (no
// memory left outside a step) ends the command with its reason, not an abort.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& escaped) {
    put(stderr, tarvo::formatted(failedText, escaped.what()));
    return failedStatus;
  }
}
