// The steps of a migration, in the order a run takes them, and what the front
// ends tell them by.
//
// Adding a step: its enumerator here, its row in `migrationSteps` (in run
// order), the window's row of translated texts (app/step_texts.h), and the
// step's own file; every report, the plan, the counts and the progress line
// read their names and titles from the row.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tarvo {

enum class MigrationStep { library, userStamps, preferences };

// What a step's report holds besides its result.
enum class StepKind {
  copiesItems,     // items copied from a source folder, and an index merged
  setsPreferences  // the preferences exported and imported
};

struct StepTraits {
  MigrationStep step;
  StepKind kind;
  // The step's name in the JSON report ("step": ...).
  std::string_view key;
  // Its heading in the plan and the counts, and the progress line's title.
  std::string_view title;
};

inline constexpr std::array<StepTraits, 3> migrationSteps = {{
    {MigrationStep::library, StepKind::copiesItems, "library", "Library items"},
    {MigrationStep::userStamps, StepKind::copiesItems, "userStamps", "User stamps"},
    {MigrationStep::preferences, StepKind::setsPreferences, "preferences", "Preferences"},
}};

// The row of `step`.
constexpr const StepTraits& stepTraits(MigrationStep step) {
  return migrationSteps[static_cast<std::size_t>(step)];
}

constexpr bool copiesItems(MigrationStep step) {
  return stepTraits(step).kind == StepKind::copiesItems;
}

// The rows stand in the enumerators' order, so that a step's row is found by
// its value.
static_assert([] {
  for (std::size_t i = 0; i < migrationSteps.size(); ++i) {
    if (static_cast<std::size_t>(migrationSteps[i].step) != i) return false;
  }
  return true;
}());

}  // namespace tarvo
