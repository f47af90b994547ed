// bench-library-step SOURCE_BUNDLE_ID TARGET_BUNDLE_ID [LOG_FILE]
//
// Runs the Library step (copyLibraryItems) on the current $HOME with the real
// platform services, as a migration run runs it, and nothing else: its
// copies are on the disk when it returns, as in a run.
//
// The log goes to LOG_FILE (appended), else to standard output, flushed line
// by line as always. Exit status 0 when the step succeeds, 1 with its
// message on standard error when it fails, 2 for a usage error.
#include <cstdio>
#include <string>
#include <string_view>

#include "migration/library_items.h"
#include "platform/platform.h"

namespace {

constexpr std::string_view usage =
    "usage: bench-library-step SOURCE_BUNDLE_ID TARGET_BUNDLE_ID [LOG_FILE]\n";

}  // namespace

int main(int argc, char** argv) {
  const int first = 1;
  const int operands = argc - first;
  if (operands < 2 || operands > 3) {
    std::fputs(usage.data(), stderr);
    return 2;
  }
  std::FILE* logStream = stdout;
  if (operands == 3) {
    logStream = std::fopen(argv[first + 2], "a");
    if (logStream == nullptr) {
      std::perror(argv[first + 2]);
      return 2;
    }
  }
  int status = 0;
  {
    tarvo::RealPlatform real(logStream);
    const tarvo::Platform platform = real.platform();
    const tarvo::StepContext context(platform, tarvo::StepObserver::none(),
                                     tarvo::ContentCheck::sizeAndTime);
    const tarvo::StepResult result = tarvo::copyLibraryItems(context, argv[first], argv[first + 1]);
    if (result) {
      std::fprintf(stderr, "%s\n", result->message.c_str());
      status = 1;
    }
  }
  if (logStream != stdout) std::fclose(logStream);
  return status;
}
