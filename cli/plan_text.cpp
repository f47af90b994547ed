#include "cli/plan_text.h"

#include <string>
#include <string_view>

#include "base/shown_name.h"
#include "base/text.h"
#include "migration/space_check.h"
#include "plist/plist.h"

namespace tarvo {

namespace {

// The lines of the plan (base/text.h), each with its newline; names and
// paths are shown escaped, messages and bundle identifiers as they are.
constexpr std::string_view planHeadingText = "Dry run: nothing was changed. A run would do this:\n";
constexpr std::string_view planFromText = "From {}\n";
constexpr std::string_view planToText = "To   {}\n";
// The step's title.
constexpr std::string_view planStepText = "\n{}:\n";
constexpr std::string_view planNotReachedText = "  not reached: an earlier step would fail\n";
// The target folder, and planFolderCreatedText or nothing.
constexpr std::string_view planIntoText = "  into {}{}\n";
constexpr std::string_view planFolderCreatedText = " (folder would be created)";
// The item's name (and its size, or the failure's message).
constexpr std::string_view planCopyText = "  copy     {} ({} bytes)\n";
constexpr std::string_view planSkipText = "  skip     {} (already there, same content)\n";
constexpr std::string_view planConflictText =
    "  conflict {} (other content with this name; neither is touched)\n";
constexpr std::string_view planFailText = "  fail     {}: {}\n";
// A failure's cause.
constexpr std::string_view planCauseText = "    because: {}\n";
// The counts of the items to copy (and their bytes), identical and in conflict.
constexpr std::string_view planCountsText =
    "  {} to copy ({} bytes), {} identical, {} in conflict\n";
// The target index and the number of entries.
constexpr std::string_view planIndexMergedText = "  index {}: {} entries to add\n";
constexpr std::string_view planIndexCopiedText =
    "  index {}: does not load; the source index ({} entries) would be copied there\n";
// The index's message.
constexpr std::string_view planIndexNotLoadedText = "  index not merged: {}\n";
constexpr std::string_view planIndexFailedText = "  index: {}\n";
// An entry on one line.
constexpr std::string_view planAddedEntryText = "    + {}\n";
constexpr std::string_view planRemovedEntryText = "    - {}\n";
// The keys, each as planKeyText.
constexpr std::string_view planKeysText = "  keys to set:{}\n";
constexpr std::string_view planKeyText = " {}";
// The number of entries removed.
constexpr std::string_view planRemovedOCRText =
    "  OCR language entries removed for the basic edition: {}\n";
// The step's failure.
constexpr std::string_view planWouldFailText = "  would fail: {}\n";
// The target folder, the bytes a run adds to its file system and the bytes
// free there (byteSizeText), and planSpaceShortText or nothing.
constexpr std::string_view planSpaceText = "Space on the disk of {}: needs {}, {} free{}\n";
constexpr std::string_view planSpaceShortText = " (does not fit)";
// What a copy would not keep (a note "PATH: NAME").
constexpr std::string_view planNotKeptText = "    not kept: {}\n";

// A property-list value on one line, for the plan.
std::string oneLine(const plist::Value& value) {
  std::string text = plist::describe(value);
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == '\n' || c == '\t' || c == ' ') {
      if (!blank && !out.empty()) out.push_back(' ');
      blank = true;
    } else {
      out.push_back(c);
      blank = false;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// One line per item of a copying step (and what a copy would not keep).
void planItems(std::string& out, const StepReport& step) {
  for (const ReportedItem& item : step.items) {
    switch (item.outcome) {
      case ItemOutcome::added:
        out += formatted(planCopyText, shownName(item.name), item.bytes);
        for (const std::string& note : item.notKept) out += formatted(planNotKeptText, note);
        break;
      case ItemOutcome::skippedIdentical:
        out += formatted(planSkipText, shownName(item.name));
        break;
      case ItemOutcome::skippedConflict:
        out += formatted(planConflictText, shownName(item.name));
        break;
      case ItemOutcome::failed:
        out +=
            formatted(planFailText, shownName(item.name),
                      item.failure ? std::string_view(item.failure->message) : std::string_view());
        if (item.failure && !item.failure->cause.empty()) {
          out += formatted(planCauseText, item.failure->cause);
        }
        break;
    }
  }
}

// The index a step would merge, and the entries it would gain.
void planIndex(std::string& out, const IndexChange& index) {
  switch (index.action) {
    case IndexAction::merged:
      out += formatted(planIndexMergedText, shownPath(index.target), index.addedEntries.size());
      break;
    case IndexAction::copiedWhole:
      out += formatted(planIndexCopiedText, shownPath(index.target), index.addedEntries.size());
      break;
    case IndexAction::notLoaded:
      out += formatted(planIndexNotLoadedText, index.message);
      break;
    case IndexAction::failed:
      out += formatted(planIndexFailedText, index.message);
      break;
  }
  if (index.action == IndexAction::merged || index.action == IndexAction::copiedWhole) {
    for (const plist::Value& entry : index.addedEntries) {
      out += formatted(planAddedEntryText, oneLine(entry));
    }
  }
}

// The keys the preferences step would set, and what it would remove.
void planPreferences(std::string& out, const PreferencesChange& preferences) {
  std::string keys;
  for (const std::string& key : preferences.keysSet) {
    keys += formatted(planKeyText, shownName(key));
  }
  out += formatted(planKeysText, keys);
  if (!preferences.removedOCRLanguages.empty()) {
    out += formatted(planRemovedOCRText, preferences.removedOCRLanguages.size());
    for (const plist::Value& entry : preferences.removedOCRLanguages) {
      out += formatted(planRemovedEntryText, oneLine(entry));
    }
  }
}

// The plan's heading: the applications and the space on their disks.
void planHeading(std::string& out, const RunSummary& summary) {
  out += planHeadingText;
  if (summary.source) out += formatted(planFromText, summary.source->bundleID());
  if (summary.target) out += formatted(planToText, summary.target->bundleID());
  for (const SpaceNeed& need : summary.space) {
    out += formatted(planSpaceText, shownPath(need.folder), byteSizeText(need.neededBytes),
                     byteSizeText(need.availableBytes),
                     need.fits() ? std::string_view() : planSpaceShortText);
  }
}

}  // namespace

std::string planText(const RunSummary& summary) {
  std::string out;
  planHeading(out, summary);
  for (const StepReport& step : summary.steps) {
    out += formatted(planStepText, stepTraits(step.step).title);
    if (!step.ran) {
      out += planNotReachedText;
      continue;
    }
    if (step.targetFolder) {
      out += formatted(planIntoText, shownPath(*step.targetFolder),
                       step.targetFolderCreated ? planFolderCreatedText : std::string_view());
    }
    planItems(out, step);
    if (copiesItems(step.step)) {
      const ItemCounts counts = countItems(step);
      out += formatted(planCountsText, counts.added, counts.addedBytes, counts.skippedIdentical,
                       counts.skippedConflict);
    }
    if (step.index) planIndex(out, *step.index);
    if (step.preferences) planPreferences(out, *step.preferences);
    if (step.failure) {
      out += formatted(planWouldFailText, step.failure->message);
      if (!step.failure->cause.empty()) out += formatted(planCauseText, step.failure->cause);
    }
  }
  return out;
}

}  // namespace tarvo
