// bench-library-step SOURCE_BUNDLE_ID TARGET_BUNDLE_ID [LOG_FILE]
//
// Runs the Library step (copyLibraryItems) on the current $HOME with the real
// platform services, as a migration run does, and nothing else. The log goes
// to LOG_FILE (appended), else to standard output, flushed line by line as
// always. Exit status 0 when the step succeeds, 1 with its message on
// standard error when it fails, 2 for a usage error.
#include <cstdio>
#include <string>

#include "migration/library_items.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fputs("usage: bench-library-step SOURCE_BUNDLE_ID TARGET_BUNDLE_ID [LOG_FILE]\n", stderr);
    return 2;
  }
  std::FILE* logStream = stdout;
  if (argc == 4) {
    logStream = std::fopen(argv[3], "a");
    if (logStream == nullptr) {
      std::perror(argv[3]);
      return 2;
    }
  }
  int status = 0;
  {
    tarvo::RealPlatform real(logStream);
    const tarvo::StepResult result = tarvo::copyLibraryItems(real.platform(), argv[1], argv[2]);
    if (result) {
      std::fprintf(stderr, "%s\n", result->c_str());
      status = 1;
    }
  }
  if (logStream != stdout) std::fclose(logStream);
  return status;
}
