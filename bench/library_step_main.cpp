// bench-library-step [--without-final-flush] SOURCE_BUNDLE_ID TARGET_BUNDLE_ID [LOG_FILE]
//
// Runs the Library step (copyLibraryItems) on the current $HOME with the real
// platform services, as a migration run does, and nothing else. The log goes
// to LOG_FILE (appended), else to standard output, flushed line by line as
// always. Exit status 0 when the step succeeds, 1 with its message on
// standard error when it fails, 2 for a usage error.
//
// --without-final-flush is for measuring only: the file system's flush to
// the disk (syncFileSystem), which the step makes once after its copies, is
// skipped, so that the cost of the crash-safe copy itself can be told apart
// from the cost of making it durable.
#include <cstdio>
#include <string>
#include <string_view>

#include "migration/library_items.h"
#include "platform/platform.h"

namespace {

constexpr std::string_view kUsage =
    "usage: bench-library-step [--without-final-flush] SOURCE_BUNDLE_ID TARGET_BUNDLE_ID "
    "[LOG_FILE]\n";

// The real file system with the flush left out.
class NoFlushFileSystem : public tarvo::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  tarvo::Status syncFileSystem(const std::filesystem::path&) override { return {}; }
};

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  bool withoutFlush = false;
  if (argc > 1 && std::string_view(argv[1]) == "--without-final-flush") {
    withoutFlush = true;
    first = 2;
  }
  const int operands = argc - first;
  if (operands < 2 || operands > 3) {
    std::fputs(kUsage.data(), stderr);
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
    const tarvo::Platform full = real.platform();
    NoFlushFileSystem noFlush(full.files);
    const tarvo::Platform platform{withoutFlush ? noFlush : full.files, full.workspace,
                                   full.processes, full.log};
    const tarvo::StepResult result =
        tarvo::copyLibraryItems(platform, argv[first], argv[first + 1]);
    if (result) {
      std::fprintf(stderr, "%s\n", result->c_str());
      status = 1;
    }
  }
  if (logStream != stdout) std::fclose(logStream);
  return status;
}
