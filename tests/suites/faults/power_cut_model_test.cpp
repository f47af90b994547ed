// The power goes at every cut point of a whole migration run.
//
// One run of the three steps on the fixture home, through PowerCutFileSystem,
// counts the cut points: every call that links, renames, flushes or syncs,
// every note of temporaries, and the start of the preferences import. Then,
// for each cut point and for each of the model's two worlds (the names
// kept and the data lost; both lost), a fresh home, a child process that runs
// the migration and is cut there, and on what the cut left:
//   - every name in the target is absent, its earlier self, or a complete
//     copy of what the run puts there; every index reads; nothing of the
//     user's is gone;
//   - once the preferences import has started, the Library and the stamps
//     are on the disk as a whole run leaves them;
//   - a rerun ends exactly where an uninterrupted run ends, with no
//     temporary left (the one an earlier run noted included).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/suites/faults/fault_fixture.h"
#include "tests/support/power_cut_file_system.h"

namespace tarvo::testing {
namespace {

// Where the model keeps what was removed until the removal is durable.
fs::path removedFolder(const FixtureHome& home) {
  return home.home().home() / ".power-cut-removed";
}

struct CutRun {
  int cutPoints = 0;
  // The cut point at which the preferences import starts.
  int importStarts = 0;
};

// The run through the model, cut at `cutAt` (0: never); in a child when it
// is cut, since a cut ends the process.
CutRun runThroughModel(FixtureHome& home, PowerCutWorld world, int cutAt) {
  PowerCutFileSystem model(home.realFiles(), removedFolder(home), runLockURL(home.home().home()),
                           world);
  model.cutAt(cutAt);
  CutRun counted;
  struct ImportWatch : public ProcessRunner {
    ImportWatch(ProcessRunner& real, PowerCutFileSystem& model, CutRun& counted)
        : cutting(real, model), model(model), counted(counted) {}
    Result<int> run(const fs::path& executable, const std::vector<std::string>& arguments,
                    RunEffect effect, std::string* errorOutput) override {
      if (effect == RunEffect::changes) counted.importStarts = model.cutPoints() + 1;
      return cutting.run(executable, arguments, effect, errorOutput);
    }
    PowerCutProcessRunner cutting;
    PowerCutFileSystem& model;
    CutRun& counted;
  } processes(home.realProcesses(), model, counted);
  std::optional<PowerCutNotes> notes;
  const StepResult result = home.runMigrationOn(
      model, processes,
      [&](RunLock& lock) -> TemporaryNotes& { return notes.emplace(lock, model); },
      [&] { model.notesFlushed(); });
  EXPECT_EQ(result, std::nullopt) << "the run the cut did not reach";
  counted.cutPoints = model.cutPoints();
  return counted;
}

const CutRun& cleanCount() {
  static const CutRun counted = [] {
    FixtureHome home;
    return runThroughModel(home, PowerCutWorld::namesKept, 0);
  }();
  return counted;
}

// Where a whole run starts and ends.
struct Ends {
  Snapshot start, end;
};
const Ends& cleanEnds() {
  static const Ends ends = [] {
    FixtureHome home;
    Ends made;
    made.start = snapshotOf(home.targetRoot());
    EXPECT_EQ(home.runMigration(), std::nullopt) << home.log().text();
    made.end = snapshotOf(home.targetRoot());
    return made;
  }();
  return ends;
}

std::string worldName(PowerCutWorld world) {
  return world == PowerCutWorld::namesKept ? "names kept, data lost" : "names and data lost";
}

class PowerCut : public ::testing::TestWithParam<PowerCutWorld> {};

TEST_P(PowerCut, AtEveryCutPointLeavesWholeCopiesAndARerunEndsAsOneRun) {
  const PowerCutWorld world = GetParam();
  const CutRun& counted = cleanCount();
  const Ends& ends = cleanEnds();
  ASSERT_GT(counted.cutPoints, 10) << "the run passes the links, renames and flushes";
  ASSERT_GT(counted.importStarts, 0) << "the preferences import is a cut point";

  for (int cut = 1; cut <= counted.cutPoints; ++cut) {
    SCOPED_TRACE("cut at point " + std::to_string(cut) + " of " +
                 std::to_string(counted.cutPoints) + ", " + worldName(world));
    FixtureHome home;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)runThroughModel(home, world, cut);
      ::_exit(3);  // the cut never came
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child was not cut";

    const Snapshot cutShort = snapshotOf(home.targetRoot());
    expectNothingHalfWritten(cutShort, ends.start, ends.end);
    if (cut >= counted.importStarts) {
      EXPECT_EQ(cutShort.items, ends.end.items)
          << "the preferences import started before the copies were on the disk";
    }

    EXPECT_EQ(home.runMigration(), std::nullopt) << "the rerun\n" << home.log().text();
    const Snapshot rerun = snapshotOf(home.targetRoot());
    EXPECT_EQ(rerun.items, ends.end.items);
    EXPECT_TRUE(rerun.temporaries.empty()) << rerun.temporaries.front();
  }
}

INSTANTIATE_TEST_SUITE_P(BothWorlds, PowerCut,
                         ::testing::Values(PowerCutWorld::namesKept, PowerCutWorld::namesLost),
                         [](const auto& info) {
                           return std::string(info.param == PowerCutWorld::namesKept
                                                  ? "NamesKeptDataLost"
                                                  : "NamesAndDataLost");
                         });

}  // namespace
}  // namespace tarvo::testing
