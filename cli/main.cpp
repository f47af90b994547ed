// tarvo-migrate: the migration without a window. Makes the real platform
// services once and hands them to the part the command line asks for.
//
// Standard output carries only log lines, --list's rows, the plan of
// --dry-run and the --json report; usage, help
// aside, and every other message go to standard error.
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/list.h"
#include "cli/options.h"
#include "cli/unattended_run.h"
#include "platform/platform.h"

namespace {

constexpr std::string_view program = "tarvo-migrate";
constexpr int usageStatus = 2;

void put(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = tarvo::parseOptions(argc, argv);
  if (!parsed) {
    put(stderr, std::string(program) + ": " + parsed.error().description + "\n");
    put(stderr, tarvo::usageText());
    return usageStatus;
  }
  const tarvo::Options& options = *parsed;
  if (options.help) {
    put(stdout, tarvo::usageText());
    return 0;
  }
  if (options.version) {
    put(stdout, std::string(program) + " " + TARVO_VERSION + "\n");
    return 0;
  }

  // With --json the report owns standard output, so the log moves aside.
  tarvo::RealPlatform real(options.json ? stderr : stdout);
  const tarvo::Platform platform = real.platform();
  if (options.list) return tarvo::printInstalledApps(platform, stdout);
  return tarvo::runUnattended(platform, options);
}
