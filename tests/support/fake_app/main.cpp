// fake-app: a stand-in application process for tests and demos.
//
// Copied into X.app/Contents/MacOS/, it makes a running application that the
// workspace lists under X's bundle identifier. It runs until SIGTERM and then
// exits with status 0, as an application honouring Quit would.
//
//   fake-app [--ignore-term] [--exit-after SECONDS] [--exit-on-file PATH] [--ready-file PATH]
//
//   --ignore-term        ignore SIGTERM (an application that refuses to quit);
//                        it then runs until SIGKILL or --exit-after
//   --exit-after SECONDS exit with status 0 after that many seconds (a decimal
//                        fraction is allowed)
//   --exit-on-file PATH  exit with status 0 once PATH exists (looked at every
//                        tenth of a second): a test decides when, whatever the load
//   --ready-file PATH    create PATH once the signal handling is in place, so
//                        that a test can wait for it before sending SIGTERM
//
// Without command-line arguments the options are read from the file
// ../Resources/fake-app.args beside the executable (that is,
// X.app/Contents/Resources/fake-app.args), words separated by white space, so
// that a copy started by the workspace without arguments can be configured.
// Bad options: a message on standard error and exit status 2.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Options {
  bool ignoreTerm = false;
  std::optional<double> exitAfterSeconds;
  std::optional<std::string> exitOnFile;
  std::optional<std::string> readyFile;
};

std::vector<std::string> argumentsFromFile() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  std::vector<std::string> words;
  if (ec) return words;
  std::ifstream file(exe.parent_path().parent_path() / "Resources" / "fake-app.args");
  for (std::string word; file >> word;) words.push_back(word);
  return words;
}

std::optional<Options> parseOptions(const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == "--ignore-term") {
      options.ignoreTerm = true;
    } else if (arg == "--exit-after" && hasValue) {
      char* end = nullptr;
      const double seconds = std::strtod(args[++i].c_str(), &end);
      if (*end != '\0' || !(seconds >= 0)) return std::nullopt;
      options.exitAfterSeconds = seconds;
    } else if (arg == "--exit-on-file" && hasValue) {
      options.exitOnFile = args[++i];
    } else if (arg == "--ready-file" && hasValue) {
      options.readyFile = args[++i];
    } else {
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) args = argumentsFromFile();
  const auto options = parseOptions(args);
  if (!options) {
    std::fprintf(stderr,
                 "usage: fake-app [--ignore-term] [--exit-after SECONDS] [--exit-on-file PATH] "
                 "[--ready-file PATH]\n");
    return 2;
  }

  // SIGTERM is either ignored or blocked and collected with sigtimedwait, so
  // no handler runs asynchronously. (Not both: Linux queues a blocked signal
  // even when it is ignored.)
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  if (options->ignoreTerm) {
    std::signal(SIGTERM, SIG_IGN);
  } else {
    sigprocmask(SIG_BLOCK, &term, nullptr);
  }

  if (options->readyFile) {
    std::ofstream ready(*options->readyFile);
    if (!ready) {
      std::fprintf(stderr, "fake-app: cannot create %s\n", options->readyFile->c_str());
      return 2;
    }
  }

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  for (;;) {
    timespec slice{0, 100'000'000};
    if (options->exitOnFile && fs::exists(*options->exitOnFile)) return 0;
    if (options->exitAfterSeconds) {
      const std::chrono::duration<double> left =
          std::chrono::duration<double>(*options->exitAfterSeconds) - (Clock::now() - start);
      if (left.count() <= 0) return 0;
      if (left.count() < 0.1) slice.tv_nsec = static_cast<long>(left.count() * 1e9);
    }
    if (options->ignoreTerm) {
      nanosleep(&slice, nullptr);
    } else if (sigtimedwait(&term, nullptr, &slice) == SIGTERM) {
      return 0;
    }
  }
}
