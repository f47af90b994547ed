/*
 * Turns the summary of a run into text for its readers: a JSON report for programs, a plan for a
 * dry run and short counts for people. The functions build and return strings and leave the
 * writing to their caller. All three walk the steps in the summary's order and take their totals
 * from countItems, so the numbers agree between them. The JSON is written strictly in sequence
 * through one JsonWriter, so each helper must leave it ready for the next key or element, with
 * every object and array it opened closed again. Names and field sets in the JSON are kept apart
 * from the wording for people, which can change without breaking a program that reads the report.
 */
#include "cli/run_report.h"

#include <chrono>
#include <string_view>
#include <utility>

#include "base/paths.h"
#include "base/text.h"
#include "cli/json_writer.h"
#include "migration/space_check.h"

namespace tarvo {

namespace {

// The 31 years from 1970 hold 8 leap days, which makes 31 * 365 + 8 = 11323 days of 86400 seconds.
constexpr double referenceDateUnixSeconds = 978307200.0;  // 2001-01-01T00:00:00Z, isoDate's origin

// The lines of the plan and of the counts (base/text.h), each with its
// newline; names and paths are shown escaped, messages and bundle identifiers
// as they are.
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

// The step's title and the number of settings.
constexpr std::string_view countsPreferencesText = "{}: {} settings copied\n";
constexpr std::string_view countsPreferenceText = "{}: {} setting copied\n";
// The step's title, the counts copied, already there and kept, and
// countsFailedText or nothing.
constexpr std::string_view countsItemsText =
    "{}: {} copied, {} already there, {} kept (other content in the target){}\n";
// Begins with its own comma because it is placed directly behind the closing bracket of
// countsItemsText.
constexpr std::string_view countsFailedText = ", {} failed";
// A kept name.
constexpr std::string_view countsKeptText = "  kept: {}\n";

// The step's name in the JSON report, where programs may compare it. There is no default label, so
// a compiler that warns about unhandled enumerators points here when a step is added; until it
// gets a case, such a step would be called "preferences".
std::string_view stepName(MigrationStep step) {
  switch (step) {
    case MigrationStep::library:
      return "library";
    case MigrationStep::userStamps:
      return "userStamps";
    case MigrationStep::preferences:
      break;
  }
  return "preferences";
}

// The step's heading for people, used by the plan and the counts. It is separate from stepName so
// that rewording it leaves the JSON unchanged.
std::string_view stepTitle(MigrationStep step) {
  switch (step) {
    case MigrationStep::library:
      return "Library items";
    case MigrationStep::userStamps:
      return "User stamps";
    case MigrationStep::preferences:
      break;
  }
  return "Preferences";
}

// These words also appear as keys in the "counts" and "bytes" objects of stepObject, so a reader
// can go from an item's outcome to its total. Change them in all three places together.
std::string_view outcomeName(ItemOutcome outcome) {
  switch (outcome) {
    case ItemOutcome::added:
      return "added";
    case ItemOutcome::skippedIdentical:
      return "skippedIdentical";
    case ItemOutcome::skippedConflict:
      return "skippedConflict";
    case ItemOutcome::failed:
      break;
  }
  return "failed";
}

// Follows the same pattern as outcomeName: the last enumerator leaves the switch and shares the
// final return, so each path yields a name.
std::string_view indexActionName(IndexAction action) {
  switch (action) {
    case IndexAction::merged:
      return "merged";
    case IndexAction::copiedWhole:
      return "copiedWhole";
    case IndexAction::notLoaded:
      return "notLoaded";
    case IndexAction::failed:
      break;
  }
  return "failed";
}

void optionalPath(JsonWriter& json, std::string_view name,
                  const std::optional<std::filesystem::path>& path) {
  // The key is written even without a path, with null as its value, so the set of fields does not
  // depend on the run.
  json.key(name);
  if (path) {
    json.string(path->native());
  } else {
    json.null();
  }
}

void optionalText(JsonWriter& json, std::string_view name, const std::optional<std::string>& text) {
  // A text that is set but empty is written as "", not as null. Callers that want null for an
  // empty text must pass nullopt, as failureFields does for the cause.
  json.key(name);
  if (text) {
    json.string(*text);
  } else {
    json.null();
  }
}

// "NAME": the failure's message, and "cause": what the system said, or null.
void failureFields(JsonWriter& json, std::string_view name, const StepResult& failure) {
  // A StepResult that holds a value means failure, and an empty one means success. A failure with
  // the message "M" and an empty cause gives "M" and null; no failure gives null twice. Since
  // "cause" is a fixed key, call this at most once for each JSON object, or the key is repeated.
  optionalText(json, name, failure ? std::optional<std::string>(failure->message) : std::nullopt);
  optionalText(json, "cause",
               failure && !failure->cause.empty() ? std::optional<std::string>(failure->cause)
                                                  : std::nullopt);
}

void application(JsonWriter& json, std::string_view name, const AppInfoRef& app) {
  json.key(name);
  // The key has already been written and needs a value, so a missing application becomes null and
  // does not simply end the function.
  if (!app) return json.null();
  json.beginObject();
  json.key("bundleID");
  json.string(app->bundleID());
  json.key("displayName");
  json.string(app->displayName());
  json.key("path");
  json.string(app->url().native());
  json.endObject();
}

// Writes one of two shapes. Copying steps carry folders, items, totals and an index; the
// preferences step carries the keys set and the entries removed. "step", "ran" and the failure
// fields are common to both, and a step that did not run still gets the full set of its shape.
void stepObject(JsonWriter& json, const StepReport& step) {
  json.beginObject();
  json.key("step");
  json.string(stepName(step.step));
  json.key("ran");
  json.boolean(step.ran);
  if (step.step != MigrationStep::preferences) {
    optionalPath(json, "sourceFolder", step.sourceFolder);
    optionalPath(json, "targetFolder", step.targetFolder);
    json.key("targetFolderCreated");
    json.boolean(step.targetFolderCreated);
    json.key("items");
    json.beginArray();
    for (const ReportedItem& item : step.items) {
      json.beginObject();
      json.key("source");
      json.string(step.sourceOf(item).native());
      json.key("destination");
      json.string(step.destinationOf(item).native());
      json.key("outcome");
      json.string(outcomeName(item.outcome));
      json.key("bytes");
      json.number(item.bytes);
      // The failure is passed on for failed items alone, so any other outcome has null for both
      // "message" and "cause".
      failureFields(json, "message",
                    item.outcome == ItemOutcome::failed ? item.failure : std::nullopt);
      // Only where a copy left something out: most items never have this.
      if (!item.notKept.empty()) {
        json.key("notKept");
        json.beginArray();
        for (const std::string& note : item.notKept) json.string(note);
        json.endArray();
      }
      json.endObject();
    }
    json.endArray();
    // Counted from the same items as were just listed, so the totals match the array.
    const ItemCounts counts = countItems(step);
    json.key("counts");
    json.beginObject();
    // An array of pairs fixes the order of the keys in the output. The sizes below need a table of
    // their own because their type is uintmax_t, not size_t.
    const std::pair<std::string_view, std::size_t> countFields[] = {
        {"added", counts.added},
        {"skippedIdentical", counts.skippedIdentical},
        {"skippedConflict", counts.skippedConflict},
        {"failed", counts.failed}};
    for (const auto& [name, value] : countFields) {
      json.key(name);
      json.number(value);
    }
    json.endObject();
    json.key("bytes");
    json.beginObject();
    // Uses the same four keys as "counts", so the number of items and their size can be read side
    // by side for each outcome.
    const std::pair<std::string_view, std::uintmax_t> byteFields[] = {
        {"added", counts.addedBytes},
        {"skippedIdentical", counts.skippedIdenticalBytes},
        {"skippedConflict", counts.skippedConflictBytes},
        {"failed", counts.failedBytes}};
    for (const auto& [name, value] : byteFields) {
      json.key(name);
      json.number(value);
    }
    json.endObject();
    json.key("index");
    // A copying step without an index change gets null here, which differs from an index object
    // whose "addedEntries" is empty.
    if (step.index) {
      json.beginObject();
      json.key("source");
      json.string(step.index->source.native());
      json.key("target");
      json.string(step.index->target.native());
      json.key("action");
      json.string(indexActionName(step.index->action));
      json.key("addedEntries");
      json.beginArray();
      for (const plist::Value& entry : step.index->addedEntries) json.plistValue(entry);
      json.endArray();
      // The index keeps its message and cause as plain strings, with an empty message meaning that
      // there is nothing to tell. Wrapping them in a StepResult gives them the same null rules as
      // other failures; a cause without a message is not written.
      failureFields(json, "message",
                    step.index->message.empty()
                        ? StepResult()
                        : StepResult(StepFailure(step.index->message, step.index->cause)));
      json.endObject();
    } else {
      json.null();
    }
  } else {
    json.key("keysSet");
    json.beginArray();
    // Without recorded preferences both arrays are still written, only empty, so a reader can loop
    // over them without a test for null.
    if (step.preferences) {
      for (const std::string& key : step.preferences->keysSet) json.string(key);
    }
    json.endArray();
    json.key("ocrLanguagesRemoved");
    json.beginArray();
    if (step.preferences) {
      for (const plist::Value& entry : step.preferences->removedOCRLanguages) {
        json.plistValue(entry);
      }
    }
    json.endArray();
  }
  // Stands outside the two branches because either kind of step can fail. Its "cause" belongs to
  // the step's object, while those of the items and the index lie in nested objects.
  failureFields(json, "failure", step.failure);
  json.endObject();
}

// A moment in ISO 8601, UTC, to the second: "2026-01-31T08:00:00Z".
std::string isoTime(std::chrono::system_clock::time_point time) {
  // floor rounds towards the past, also before 1970: half a second before the epoch gives -1,
  // where a plain duration_cast would give 0.
  const auto unixSeconds =
      std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
  // isoDate counts from 2001, so the Unix time 978307201 is passed as 1. When it returns no value,
  // the report gets an empty string in place of a time.
  return isoDate(static_cast<double>(unixSeconds) - referenceDateUnixSeconds).value_or("");
}

// A property-list value on one line, for the plan.
std::string oneLine(const plist::Value& value) {
  // Squeezes each run of spaces, tabs and newlines to one space, so "{", a newline, a tab, "a =
  // 1;", a newline and "}" become "{ a = 1; }". Blanks inside quoted strings shrink too, which
  // makes the result fit for reading but not for parsing back.
  std::string text = plist::describe(value);
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == '\n' || c == '\t' || c == ' ') {
      // A space is added for the first blank of a run, and not while the output is empty, which
      // drops leading blanks. The loop after this one removes the single space that a trailing run
      // can leave.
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

}  // namespace

// The word for how the run ended, written as "kind" in the report's "outcome" object. Here too the
// last enumerator shares the final return.
std::string_view endingName(RunEnding ending) {
  switch (ending) {
    case RunEnding::success:
      return "success";
    case RunEnding::stepFailed:
      return "stepFailed";
    case RunEnding::verificationFailed:
      return "verificationFailed";
    case RunEnding::stopped:
      return "stopped";
    case RunEnding::error:
      return "error";
    case RunEnding::usageError:
      return "usageError";
    case RunEnding::ambiguous:
      return "ambiguous";
    case RunEnding::notInstalled:
      return "notInstalled";
    case RunEnding::targetRunning:
      return "targetRunning";
    case RunEnding::busy:
      break;
  }
  return "busy";
}

// Writes the report from top to bottom in a fixed order. The end time comes in as an argument and
// no clock is read here, so the same input gives the same text. A usage error produces a shorter
// report that ends early, because no run took place that the later fields could describe.
std::string jsonReport(const RunSummary& summary, const ReportContext& context,
                       std::chrono::system_clock::time_point finishedAt) {
  JsonWriter json;
  json.beginObject();
  json.key("reportVersion");
  json.number(static_cast<std::uintmax_t>(reportFormatVersion));
  json.key("toolVersion");
  json.string(TARVO_VERSION);
  // The loop runs over a braced list, so both pairs must have exactly the same type. That holds as
  // long as startedAt is a system_clock time_point like finishedAt.
  for (const auto& [name, time] :
       {std::pair{"startedAt", context.startedAt}, std::pair{"finishedAt", finishedAt}}) {
    json.key(name);
    json.string(isoTime(time));
  }
  json.key("host");
  json.string(context.host);
  json.key("home");
  json.string(context.home.native());
  json.key("user");
  json.beginObject();
  optionalText(json, "name", context.userName);
  json.key("id");
  json.number(static_cast<std::uintmax_t>(context.uid));
  json.endObject();
  json.key("outcome");
  json.beginObject();
  json.key("kind");
  json.string(endingName(summary.ending));
  optionalText(json, "message", summary.message);
  optionalText(json, "cause", summary.cause);
  json.key("candidates");
  json.beginArray();
  // With no candidates the array is empty. Each candidate must hold an application, since the
  // pointer is used without the null test that application() makes for source and target.
  for (const Candidate& candidate : summary.candidates) {
    json.beginObject();
    json.key("role");
    json.string(candidate.role);
    json.key("bundleID");
    json.string(candidate.app->bundleID());
    json.key("displayName");
    json.string(candidate.app->displayName());
    json.key("path");
    json.string(candidate.app->url().native());
    json.endObject();
  }
  json.endArray();
  json.endObject();
  // This branch must close the outer object itself before returning. Fields added below it do not
  // appear in the report of a usage error, so anything that such a report needs has to be written
  // above or repeated here, as "exitStatus" is.
  if (summary.ending == RunEnding::usageError) {
    json.key("exitStatus");
    json.number(static_cast<std::uintmax_t>(summary.exitStatus));
    json.endObject();
    return json.text();
  }
  json.key("dryRun");
  json.boolean(summary.dryRun);
  // Either application can be missing, for example when the run ended before one was chosen, and
  // is then null.
  application(json, "source", summary.source);
  application(json, "target", summary.target);
  json.key("steps");
  json.beginArray();
  for (const StepReport& step : summary.steps) stepObject(json, step);
  json.endArray();
  json.key("space");
  json.beginArray();
  for (const SpaceNeed& need : summary.space) {
    json.beginObject();
    json.key("folder");
    json.string(need.folder.native());
    json.key("neededBytes");
    json.number(need.neededBytes);
    json.key("availableBytes");
    json.number(need.availableBytes);
    // The verdict is written next to the two sizes so that readers use the same rule as the plan
    // and need not compare the numbers themselves.
    json.key("fits");
    json.boolean(need.fits());
    json.endObject();
  }
  json.endArray();
  json.key("verificationFailures");
  json.beginArray();
  for (const std::string& failure : summary.verificationFailures) json.string(failure);
  json.endArray();
  // Adds "failure" and "cause" to the outer object. The "cause" written earlier lies inside
  // "outcome", so the two do not collide.
  failureFields(json, "failure", summary.failure);
  json.key("stopped");
  json.boolean(summary.stopped);
  json.key("exitStatus");
  json.number(static_cast<std::uintmax_t>(summary.exitStatus));
  json.endObject();
  return json.text();
}

// Builds the plan in reading order: the applications, the space on the disks, then each step with
// its items, totals, index, preferences and failure. Each template ends its own line, so the parts
// are simply appended.
std::string planText(const RunSummary& summary) {
  std::string out(planHeadingText);
  if (summary.source) out += formatted(planFromText, summary.source->bundleID());
  if (summary.target) out += formatted(planToText, summary.target->bundleID());
  for (const SpaceNeed& need : summary.space) {
    // The last placeholder takes either the warning or an empty view, so a disk with enough room
    // gets the same line without a remark.
    out += formatted(planSpaceText, shownPath(need.folder), byteSizeText(need.neededBytes),
                     byteSizeText(need.availableBytes),
                     need.fits() ? std::string_view() : planSpaceShortText);
  }
  for (const StepReport& step : summary.steps) {
    out += formatted(planStepText, stepTitle(step.step));
    // A step that was not reached has nothing to list, so its title is followed by that one line
    // and the loop moves on.
    if (!step.ran) {
      out += planNotReachedText;
      continue;
    }
    if (step.targetFolder) {
      out += formatted(planIntoText, shownPath(*step.targetFolder),
                       step.targetFolderCreated ? planFolderCreatedText : std::string_view());
    }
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
          // A failed item without a recorded failure still gets its line, with nothing after the
          // colon, so it does not vanish from the plan.
          out += formatted(
              planFailText, shownName(item.name),
              item.failure ? std::string_view(item.failure->message) : std::string_view());
          if (item.failure && !item.failure->cause.empty()) {
            out += formatted(planCauseText, item.failure->cause);
          }
          break;
      }
    }
    // Copying steps get this line even when they have no items, and it then shows zeros. It leaves
    // out failed items, which are listed one by one above.
    if (step.step != MigrationStep::preferences) {
      const ItemCounts counts = countItems(step);
      out += formatted(planCountsText, counts.added, counts.addedBytes, counts.skippedIdentical,
                       counts.skippedConflict);
    }
    if (step.index) {
      const IndexChange& index = *step.index;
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
      // Entries are listed for the two actions that would change the target index. For the other
      // two the message already printed is the whole account.
      if (index.action == IndexAction::merged || index.action == IndexAction::copiedWhole) {
        for (const plist::Value& entry : index.addedEntries) {
          out += formatted(planAddedEntryText, oneLine(entry));
        }
      }
    }
    if (step.preferences) {
      // planKeyText puts a space before each key and planKeysText has none after its colon, so the
      // keys A and B give "keys to set: A B", with no separator left over at the end.
      std::string keys;
      for (const std::string& key : step.preferences->keysSet) {
        keys += formatted(planKeyText, shownName(key));
      }
      out += formatted(planKeysText, keys);
      if (!step.preferences->removedOCRLanguages.empty()) {
        out += formatted(planRemovedOCRText, step.preferences->removedOCRLanguages.size());
        for (const plist::Value& entry : step.preferences->removedOCRLanguages) {
          out += formatted(planRemovedEntryText, oneLine(entry));
        }
      }
    }
    // Comes last in the step, after the items and changes that were worked out before or despite
    // the failure.
    if (step.failure) {
      out += formatted(planWouldFailText, step.failure->message);
      if (!step.failure->cause.empty()) out += formatted(planCauseText, step.failure->cause);
    }
  }
  return out;
}

// Gives one line for each step that ran, plus one for each name kept because of a conflict. Steps
// that did not run are left out entirely, unlike in the plan, so the result is empty when none
// ran.
std::string countsText(const RunSummary& summary) {
  std::string out;
  for (const StepReport& step : summary.steps) {
    if (!step.ran) continue;
    if (step.step == MigrationStep::preferences) {
      // A preferences step that ran without recording a change has no number to show and adds no
      // line.
      if (step.preferences) {
        const std::size_t keys = step.preferences->keysSet.size();
        // The singular is for exactly 1; zero takes the plural, as in "Preferences: 0 settings
        // copied".
        out += formatted(keys == 1 ? countsPreferenceText : countsPreferencesText,
                         stepTitle(step.step), keys);
      }
      continue;
    }
    const ItemCounts counts = countItems(step);
    // Failures are mentioned only when there are some. With 3 added, 1 identical, no conflict and
    // 2 failed, the line reads "3 copied, 1 already there, 0 kept (other content in the target), 2
    // failed" after the title.
    const std::string failed =
        counts.failed > 0 ? formatted(countsFailedText, counts.failed) : std::string();
    out += formatted(countsItemsText, stepTitle(step.step), counts.added, counts.skippedIdentical,
                     counts.skippedConflict, failed);
    // The count above tells how many items were kept, and these lines name them so that the user
    // can compare the two versions by hand.
    for (const std::string& name : conflictingNames(step)) {
      out += formatted(countsKeptText, shownName(name));
    }
  }
  return out;
}

}  // namespace tarvo
