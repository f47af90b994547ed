// bench-merge SOURCE_INDEX TARGET_INDEX [LOG_FILE]
//
// The manifest part of the Library step on two given files: the source index
// is loaded as the step loads it, then merged into the target index, which
// is replaced atomically with the merged list as XML. The "New plist is" log
// line goes to LOG_FILE (appended), else to standard output. Exit status 0 on
// success, 1 with the step's message on standard error, 2 for a usage error.
#include <cstdio>
#include <string>
#include <utility>
#include <variant>

#include "migration/plist_merge.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fputs("usage: bench-merge SOURCE_INDEX TARGET_INDEX [LOG_FILE]\n", stderr);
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
    const tarvo::Platform platform = real.platform();
    const std::filesystem::path source = argv[1];
    const std::filesystem::path target = argv[2];
    tarvo::SourcePlistLoad loaded =
        tarvo::loadSourcePlist(platform, tarvo::PlistMergeKind::library, source);
    tarvo::StepResult result;
    if (auto* finished = std::get_if<tarvo::StepResult>(&loaded)) {
      result = std::move(*finished);
    } else {
      result = tarvo::mergeIntoTargetPlist(platform, tarvo::PlistMergeKind::library,
                                           std::move(std::get<tarvo::plist::Array>(loaded)), source,
                                           target);
    }
    if (result) {
      std::fprintf(stderr, "%s\n", result->message.c_str());
      status = 1;
    }
  }
  if (logStream != stdout) std::fclose(logStream);
  return status;
}
