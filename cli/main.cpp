// tarvo-migrate: the migration without a window. Makes the real platform
// services once and hands them to the part the command line asks for.
//
// Standard output carries only log lines, --list's rows, the plan of
// --dry-run, the --json report and the texts of --help and --version; the
// reason of a wrong command line, and every other message, go to standard
// error. A wrong command line still gets its JSON report when --json or
// --report asked for one.
//
// Run by root on a home of another user, it works as that user
// (cli/home_owner.h), for --list as for a run.
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "base/shown_name.h"
#include "base/text.h"
#include "cli/home_owner.h"
#include "cli/json_report.h"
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
// Root's home, shown escaped.
constexpr std::string_view rootsOwnHomeText =
    "tarvo-migrate: running as root on root's own home {}: to migrate a user's data, run it as "
    "that user (sudo -u USER -H tarvo-migrate ...) or name their home (HOME=/home/USER "
    "tarvo-migrate ...)\n";

void put(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

std::string hostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// Where the report's run happens, once the identity is settled.
tarvo::ReportContext reportContext(std::chrono::system_clock::time_point startedAt,
                                   const std::filesystem::path& home) {
  const tarvo::HomeOwner user = tarvo::currentUser();
  tarvo::ReportContext context;
  context.startedAt = startedAt;
  context.host = hostName();
  context.home = home;
  context.uid = user.uid;
  if (!user.name.empty()) context.userName = user.name;
  return context;
}

// The report of a command that ended before a run could begin.
void reportEnding(tarvo::FileSystem& files, const tarvo::ReportRequest& request,
                  const tarvo::ReportContext& context, tarvo::RunEnding ending, int status,
                  std::string message) {
  if (!request.json && !request.reportFile) return;
  tarvo::RunSummary summary;
  summary.ending = ending;
  summary.message = std::move(message);
  summary.exitStatus = status;
  (void)tarvo::deliverReport(  // says itself why the file could not be written
      files, request, tarvo::jsonReport(summary, context, std::chrono::system_clock::now()));
}

}  // namespace

namespace {

int run(int argc, char** argv, std::chrono::system_clock::time_point startedAt) {
  auto parsed = tarvo::parseOptions(argc, argv);
  if (!parsed) {
    put(stderr, tarvo::formatted(failedText, parsed.error().description));
    put(stderr, tarvo::tryHelpText);
    const tarvo::ReportRequest request = tarvo::reportRequestOf(argc, argv);
    if (request.json || request.reportFile) {
      tarvo::RealPlatform real(stderr);
      tarvo::FileSystem& files = real.platform().files;
      // A report file is written as the home's owner, as a run's would be.
      const auto owner = tarvo::becomeHomeOwner(files.homeDirectory());
      if (!owner) {
        put(stderr, tarvo::formatted(failedText, owner.error().description));
        return usageStatus;
      }
      reportEnding(files, request, reportContext(startedAt, files.homeDirectory()),
                   tarvo::RunEnding::usageError, usageStatus, parsed.error().description);
    }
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
  const std::filesystem::path home = platform.files.homeDirectory();
  const tarvo::ReportRequest request{options.json, options.reportFile};
  const auto owner = tarvo::becomeHomeOwner(home);
  if (!owner) {
    put(stderr, tarvo::formatted(failedText, owner.error().description));
    // A home root must not work on is refused like a wrong command line.
    const bool refused = owner.error().code == 0;
    const int status = refused ? usageStatus : failedStatus;
    // Still root: a report file would be root's, so only standard output gets one.
    reportEnding(platform.files, tarvo::ReportRequest{options.json, std::nullopt},
                 reportContext(startedAt, home),
                 refused ? tarvo::RunEnding::usageError : tarvo::RunEnding::error, status,
                 owner.error().description);
    return status;
  }
  if (*owner) {
    const tarvo::HomeOwner& user = **owner;
    put(stderr, tarvo::formatted(workingAsText,
                                 user.name.empty()
                                     ? std::string()
                                     : tarvo::formatted(ownerNameText, tarvo::shownName(user.name)),
                                 user.uid));
  }
  if (tarvo::isRootsOwnHome(home))
    put(stderr, tarvo::formatted(rootsOwnHomeText, tarvo::shownPath(home)));
  if (options.list) return tarvo::printInstalledApps(platform, stdout);
  const tarvo::ReportContext context = reportContext(startedAt, home);
  try {
    return tarvo::runUnattended(platform, options, context);
  } catch (const std::exception& escaped) {
    put(stderr, tarvo::formatted(failedText, escaped.what()));
    reportEnding(platform.files, request, context, tarvo::RunEnding::error, failedStatus,
                 escaped.what());
    return failedStatus;
  }
}

}  // namespace

// Every step turns its own failures into messages; what still escapes (no
// memory left outside a step) ends the command with its reason, not an abort.
int main(int argc, char** argv) {
  try {
    return run(argc, argv, std::chrono::system_clock::now());
  } catch (const std::exception& escaped) {
    put(stderr, tarvo::formatted(failedText, escaped.what()));
    return failedStatus;
  }
}
