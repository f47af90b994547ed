#include "cli/counts_text.h"

#include <string>
#include <string_view>

#include "base/shown_name.h"
#include "base/text.h"

namespace tarvo {

namespace {

// The lines of the counts (base/text.h), each with its newline; names are
// shown escaped.
// The step's title and the number of settings.
constexpr std::string_view countsPreferencesText = "{}: {} settings copied\n";
constexpr std::string_view countsPreferenceText = "{}: {} setting copied\n";
// The step's title, the counts copied, already there and kept, and
// countsFailedText or nothing.
constexpr std::string_view countsItemsText =
    "{}: {} copied, {} already there, {} kept (other content in the target){}\n";
constexpr std::string_view countsFailedText = ", {} failed";
// A kept name.
constexpr std::string_view countsKeptText = "  kept: {}\n";

}  // namespace

std::string countsText(const RunSummary& summary) {
  std::string out;
  for (const StepReport& step : summary.steps) {
    if (!step.ran) continue;
    if (!copiesItems(step.step)) {
      if (step.preferences) {
        const std::size_t keys = step.preferences->keysSet.size();
        out += formatted(keys == 1 ? countsPreferenceText : countsPreferencesText,
                         stepTraits(step.step).title, keys);
      }
      continue;
    }
    const ItemCounts counts = countItems(step);
    const std::string failed =
        counts.failed > 0 ? formatted(countsFailedText, counts.failed) : std::string();
    out += formatted(countsItemsText, stepTraits(step.step).title, counts.added,
                     counts.skippedIdentical, counts.skippedConflict, failed);
    for (const std::string& name : conflictingNames(step)) {
      out += formatted(countsKeptText, shownName(name));
    }
  }
  return out;
}

}  // namespace tarvo
