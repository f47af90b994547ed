// tarvo-migrate's progress line on a terminal: files and bytes counted on
// one line redrawn in place, the final count kept, log lines written clear
// of it, and nothing at all when standard error is not a terminal.
#include "cli/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/log.h"

namespace tarvo {
namespace {

constexpr std::string_view clearLine = "\r\033[K";

// A stream standing in for the terminal, and what was written to it.
class Terminal {
 public:
  Terminal() : file_(std::tmpfile()) {}
  ~Terminal() { std::fclose(file_); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  std::FILE* stream() const { return file_; }
  std::string written() const {
    std::fflush(file_);
    std::string text(static_cast<std::size_t>(std::ftell(file_)), '\0');
    std::rewind(file_);
    EXPECT_EQ(std::fread(text.data(), 1, text.size(), file_), text.size());
    return text;
  }

 private:
  std::FILE* file_;
};

// A Library step of two files to copy, 3000 bytes in all: one copied, one
// found identical at the target.
void runLibraryStep(ProgressLine& progress) {
  const std::filesystem::path from = "/s", to = "/t";
  progress.stepStarted(MigrationStep::library);
  progress.itemsListed(MigrationStep::library, 2);
  progress.bytesToCopy(MigrationStep::library, 3000);
  progress.copyProgressed(400);
  progress.itemCopied(MigrationStep::library, "a.pdf", 1000);
  progress.itemDone(StepItem{.step = MigrationStep::library,
                             .sourceFolder = from,
                             .targetFolder = to,
                             .name = "a.pdf",
                             .heardAsCopied = true});
  progress.itemDone(StepItem{.step = MigrationStep::library,
                             .sourceFolder = from,
                             .targetFolder = to,
                             .name = "b.pdf",
                             .outcome = ItemOutcome::skippedIdentical});
  progress.stepFinished(MigrationStep::library, std::nullopt);
}

TEST(ProgressLine, CountsOnOneLineAndKeepsTheFinalCount) {
  Terminal terminal;
  ProgressLine progress(terminal.stream(), true);
  runLibraryStep(progress);
  // The preferences step copies nothing and shows no line.
  progress.stepStarted(MigrationStep::preferences);
  progress.stepFinished(MigrationStep::preferences, std::nullopt);

  const std::string text = terminal.written();
  // Redraws in between depend on the clock; the first and the last do not.
  const std::string first =
      std::string(clearLine) + "Library items: 0/2 files, 0 bytes of 0 bytes copied";
  const std::string last =
      std::string(clearLine) + "Library items: 2/2 files, 1.0 kB of 3.0 kB copied\n";
  EXPECT_TRUE(text.starts_with(first)) << text;
  EXPECT_TRUE(text.ends_with(last)) << text << "\nthe file copied twice, or counted twice";
  EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
}

TEST(ProgressLine, WritesNothingWhenNotOnATerminal) {
  Terminal terminal;
  ProgressLine progress(terminal.stream(), false);
  StreamLog stream(terminal.stream());
  ProgressLog log(stream, progress);
  runLibraryStep(progress);
  log.write("a log line");
  EXPECT_EQ(terminal.written(), "a log line\n");
}

TEST(ProgressLog, ClearsTheLineForEachLogLineAndDrawsItAgain) {
  Terminal terminal;
  ProgressLine progress(terminal.stream(), true);
  StreamLog stream(terminal.stream());
  ProgressLog log(stream, progress);
  log.write("before the step");
  progress.stepStarted(MigrationStep::userStamps);
  progress.itemsListed(MigrationStep::userStamps, 1);
  log.write("Copying user stamp from a to b");
  const std::string line =
      std::string(clearLine) + "User stamps: 0/1 files, 0 bytes of 0 bytes copied";
  EXPECT_EQ(terminal.written(), "before the step\n" + line + std::string(clearLine) +
                                    "Copying user stamp from a to b\n" + line);
}

}  // namespace
}  // namespace tarvo
