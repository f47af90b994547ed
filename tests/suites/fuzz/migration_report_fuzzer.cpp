// Fuzz target for the migration as the front ends run it: the Library
// manifest merge reached through the migration sequence, planned and then
// run in a real folder, and reported the way tarvo-migrate reports it.
//
// The input is two property lists, as for the merge target: a 2-byte
// big-endian length, that many bytes of the target's manifest, and the
// source's manifest in the rest. For every input:
// - the plan and the run end the Library step alike and name the same
//   entries as added;
// - after a run that merged, the entries named as added are exactly those of
//   the written manifest that the target's did not hold, by value, in order;
// - a run that merged verifies, and a second run adds nothing and does not
//   fail where the first succeeded, also where the XML format holds a value
//   otherwise than the source did (fractions of a second, UIDs);
// - the JSON report, the plan and the counts are made without fault.
// The low bit of the length also selects the verification by content.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "cli/counts_text.h"
#include "cli/json_report.h"
#include "cli/plan_text.h"
#include "flow/migration_sequence.h"
#include "migration/folder_locations.h"
#include "migration/plist_merge.h"
#include "platform/log.h"
#include "platform/posix_accounts.h"
#include "platform/posix_file_system.h"
#include "platform/posix_process.h"
#include "platform/posix_workspace.h"
#include "tests/suites/fuzz/fuzz_support.h"
#include "tests/support/recording_front_end.h"

using namespace tarvo;
using tarvo::fuzz::require;

namespace {

namespace fs = std::filesystem;

constexpr const char* sourceID = "com.quendale.Dravik";
constexpr const char* targetID = "com.brevan.TarvoPDFPro";

// A home of its own for the whole fuzzing process, set as HOME once, and
// removed when the process exits (a crash leaves it, beside the input).
const fs::path& fuzzHome() {
  static const fs::path home = [] {
    std::string pattern = (fs::temp_directory_path() / "tarvo-fuzz-home-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    if (made == nullptr) fuzz::fuzzFailure("cannot make a temporary home");
    ::setenv("HOME", made, 1);
    return fs::path(made);
  }();
  static const bool removedAtExit = std::atexit([] {
                                      std::error_code ignored;
                                      fs::remove_all(fuzzHome(), ignored);
                                    }) == 0;
  (void)removedAtExit;
  return home;
}

void writeFile(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

AppInfoRef record(const char* bundleID) {
  return std::make_shared<const AppInfo>(bundleID, fs::path("/Applications") / bundleID, bundleID,
                                         fs::path("/nowhere"));
}

MigrationOutcome migrate(const Platform& platform, bool plan,
                         ContentCheck check = ContentCheck::sizeAndTime) {
  tarvo::testing::WindowLikeFrontEnd frontEnd;
  // No preferences tool: the third step fails alike in every run, after the
  // two that matter here.
  MigrationSequence sequence(platform, fs::path("/nonexistent/defaults"), frontEnd);
  MigrationRequest request;
  request.plan = plan;
  request.contentCheck = check;
  sequence.migrate(request, record(sourceID), record(targetID));
  return std::move(frontEnd.outcome).value_or(MigrationOutcome{});
}

std::string reportOf(const MigrationOutcome& outcome) {
  RunSummary summary;
  summary.dryRun = outcome.plan;
  summary.steps = outcome.steps;
  summary.failure = outcome.failure;
  summary.verificationFailures = outcome.verificationFailures;
  summary.exitStatus = outcome.failure ? 1 : 0;
  return jsonReport(summary) + planText(summary) + countsText(summary);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t split = std::min<std::size_t>((std::size_t{data[0]} << 8) | data[1], size - 2);
  const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::string_view targetBytes = rest.substr(0, split);
  const std::string_view sourceBytes = rest.substr(split);

  const fs::path& home = fuzzHome();
  PosixFileSystem files;
  PosixWorkspace workspace{files, {}};
  PosixProcessRunner processes;
  MemoryLog log;
  PosixAccounts accounts{files};
  const Platform platform{files, workspace, processes, log, accounts};
  const fs::path sourceLibrary =
      supportLibraryLocationURL(files, sourceID, sourceProductFolderName);
  const fs::path targetLibrary =
      supportLibraryLocationURL(files, targetID, targetProductFolderName);
  fs::remove_all(home / "Library");
  writeFile(sourceLibrary / libraryManifestFileName, sourceBytes);
  writeFile(targetLibrary / libraryManifestFileName, targetBytes);
  Result<plist::Array> targetBefore =
      loadPlistArray(files, targetLibrary / libraryManifestFileName);

  // The low bit of the length also picks the verification users can turn
  // on (--compare-contents), which reloads the written manifest.
  const ContentCheck check = (data[1] & 1) != 0 ? ContentCheck::bytes : ContentCheck::sizeAndTime;
  const MigrationOutcome plan = migrate(platform, true, check);
  const MigrationOutcome run = migrate(platform, false, check);
  (void)reportOf(plan);
  (void)reportOf(run);

  const StepReport& planned = plan.steps[0];
  const StepReport& ran = run.steps[0];
  require(planned.failure.has_value() == ran.failure.has_value() &&
              (!ran.failure || planned.failure->message == ran.failure->message),
          "the plan ends the Library step as the run does");
  require(planned.index.has_value() == ran.index.has_value(),
          "the plan reaches the index as the run does");
  if (ran.index && ran.index->action == IndexAction::merged) {
    require(planned.index->addedEntries == ran.index->addedEntries,
            "the plan names the entries the run adds");
    Result<plist::Array> written = loadPlistArray(files, targetLibrary / libraryManifestFileName);
    // The target's entries as the written file holds them: what the XML
    // format cannot hold exactly (fractions of a second) reads back as its
    // written form, and so do the added entries.
    const std::optional<plist::Value> heldImage =
        targetBefore ? fuzz::xmlImage(plist::Value(*targetBefore)) : std::nullopt;
    require(written.ok(), "the merged manifest loads");
    if (heldImage) {
      plist::Array gained;
      for (const plist::Value& entry : *written) {
        bool held = false;
        for (const plist::Value& old : *heldImage->asArray()) held = held || old == entry;
        if (!held) gained.push_back(entry);
      }
      require(gained == ran.index->addedEntries,
              "the added entries are those the written list gained over the target");
    }
  }

  if (!ran.failure && ran.index && ran.index->action == IndexAction::merged) {
    require(run.verificationFailures.empty(), "a run that merged verifies");
    const MigrationOutcome again = migrate(platform, false);
    (void)reportOf(again);
    require(!again.steps[0].failure, "a second run does not fail where the first succeeded");
    require(again.steps[0].index && again.steps[0].index->addedEntries.empty(),
            "a second run adds nothing");
  }
  return 0;
}
