/*
 * Turns the summary of a run into the text of the JSON report. jsonReport creates one JsonWriter
 * and passes it through the helpers, which append to it in turn, so the order of the calls is the
 * order of the fields. Helpers that write named fields need an object open in the writer;
 * indexObject and stepObject write a bare object, so their caller has to write a key first or have
 * an array open. A missing value is mostly written as null rather than left out, which keeps the
 * shape of the report steady.
 */
#include "cli/json_report.h"

#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/json_writer.h"
#include "migration/space_check.h"

namespace tarvo {

namespace {

constexpr double referenceDateUnixSeconds = 978307200.0;  // 2001-01-01T00:00:00Z, isoDate's origin

// The names are what a reader of the report compares with, so a changed spelling changes the
// format. The switch has no default, which lets a compiler warn about an outcome without a case;
// failed breaks out to the last return, which also answers for a value outside the enumeration.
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
  // The key goes out before the test, so the field is present without a path too, with null as its
  // value.
  json.key(name);
  if (path) {
    json.string(path->native());
  } else {
    json.null();
  }
}

void optionalText(JsonWriter& json, std::string_view name, const std::optional<std::string>& text) {
  json.key(name);
  if (text) {
    json.string(*text);
  } else {
    json.null();
  }
}

// "NAME": the failure's message, and "cause": what the system said, or null.
void failureFields(JsonWriter& json, std::string_view name, const StepResult& failure) {
  // A StepResult holds something only when there was a failure, so an empty one gives null for
  // both fields. The second name is fixed: call this at most once per open object, or the key
  // "cause" appears twice in it.
  optionalText(json, name, failure ? std::optional<std::string>(failure->message) : std::nullopt);
  optionalText(json, "cause",
               failure && !failure->cause.empty() ? std::optional<std::string>(failure->cause)
                                                  : std::nullopt);
}

void application(JsonWriter& json, std::string_view name, const AppInfoRef& app) {
  json.key(name);
  // The key is already written, so null has to follow it; a bare return would leave the key
  // without a value.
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

// The items of a copying step, each with its paths, outcome and size.
void itemsArray(JsonWriter& json, const StepReport& step) {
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
    // The failure is passed on only for a failed item. With another outcome "message" and "cause"
    // are both null, whatever item.failure holds.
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
}

// A step's counts of items, and their bytes, by outcome.
void countObjects(JsonWriter& json, const ItemCounts& counts) {
  json.key("counts");
  json.beginObject();
  // Counts and bytes go into two sibling objects with the same four keys, so a reader can look up
  // one outcome in both. They need separate tables because the values differ in type.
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
}

void indexObject(JsonWriter& json, const IndexChange& index) {
  json.beginObject();
  json.key("source");
  json.string(index.source.native());
  json.key("target");
  json.string(index.target.native());
  json.key("action");
  json.string(indexActionName(index.action));
  json.key("addedEntries");
  json.beginArray();
  for (const plist::Value& entry : index.addedEntries) json.plistValue(entry);
  json.endArray();
  // The message decides whether there is a failure: with an empty one both fields are null, even
  // if index.cause has text.
  failureFields(
      json, "message",
      index.message.empty() ? StepResult() : StepResult(StepFailure(index.message, index.cause)));
  json.endObject();
}

void preferencesFields(JsonWriter& json, const std::optional<PreferencesChange>& preferences) {
  json.key("keysSet");
  json.beginArray();
  // Without a preferences change both arrays are still written, empty. They look the same as those
  // of a change that set and removed nothing.
  if (preferences) {
    for (const std::string& key : preferences->keysSet) json.string(key);
  }
  json.endArray();
  json.key("ocrLanguagesRemoved");
  json.beginArray();
  if (preferences) {
    for (const plist::Value& entry : preferences->removedOCRLanguages) {
      json.plistValue(entry);
    }
  }
  json.endArray();
}

void stepObject(JsonWriter& json, const StepReport& step) {
  json.beginObject();
  json.key("step");
  json.string(stepTraits(step.step).key);
  json.key("ran");
  json.boolean(step.ran);
  // The kind of step picks the fields, not what the step holds. A copying step that did not run
  // still has its folders, items, counts and index, and another step has the two preferences
  // arrays instead.
  if (copiesItems(step.step)) {
    optionalPath(json, "sourceFolder", step.sourceFolder);
    optionalPath(json, "targetFolder", step.targetFolder);
    json.key("targetFolderCreated");
    json.boolean(step.targetFolderCreated);
    itemsArray(json, step);
    countObjects(json, countItems(step));
    json.key("index");
    if (step.index) {
      indexObject(json, *step.index);
    } else {
      json.null();
    }
  } else {
    preferencesFields(json, step.preferences);
  }
  failureFields(json, "failure", step.failure);
  json.endObject();
}

// A moment in ISO 8601, UTC, to the second: "2026-01-31T08:00:00Z".
std::string isoTime(std::chrono::system_clock::time_point time) {
  // floor rounds down on both sides of 1970, where a plain duration cast would round towards zero:
  // 1.9 seconds become 1, and -0.5 becomes -1.
  const auto unixSeconds =
      std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
  // isoDate counts from 2001, so the offset is taken off here and added again there: 978307260
  // becomes 60, which gives "2001-01-01T00:01:00Z". A default time_point is 0, becomes -978307200
  // and comes out as 1970-01-01T00:00:00Z. A time isoDate cannot express is written as an empty
  // string, so the field stays a string.
  return isoDate(static_cast<double>(unixSeconds) - referenceDateUnixSeconds).value_or("");
}

// The fields about the report and the command: versions, times, host, home
// and user.
void reportHeader(JsonWriter& json, const ReportContext& context,
                  std::chrono::system_clock::time_point finishedAt) {
  json.key("reportVersion");
  json.number(static_cast<std::uintmax_t>(reportFormatVersion));
  json.key("toolVersion");
  json.string(TARVO_VERSION);
  // The list needs both pairs to be of one type. They are, because pair's deduction turns the two
  // literals, of different lengths, into const char*.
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
}

// How the run ended, and the candidates among which none was named.
void outcomeObject(JsonWriter& json, const RunSummary& summary) {
  json.key("outcome");
  json.beginObject();
  json.key("kind");
  json.string(endingName(summary.ending));
  optionalText(json, "message", summary.message);
  optionalText(json, "cause", summary.cause);
  json.key("candidates");
  json.beginArray();
  for (const Candidate& candidate : summary.candidates) {
    json.beginObject();
    json.key("role");
    json.string(candidate.role);
    json.key("bundleID");
    // The app is dereferenced without a test, here and below, so a candidate must have one. The
    // source and target of the summary may be empty; application() handles that.
    json.string(candidate.app->bundleID());
    json.key("displayName");
    json.string(candidate.app->displayName());
    json.key("path");
    json.string(candidate.app->url().native());
    json.endObject();
  }
  json.endArray();
  json.endObject();
}

void spaceArray(JsonWriter& json, const std::vector<SpaceNeed>& space) {
  json.key("space");
  json.beginArray();
  for (const SpaceNeed& need : space) {
    json.beginObject();
    json.key("folder");
    json.string(need.folder.native());
    json.key("neededBytes");
    json.number(need.neededBytes);
    json.key("availableBytes");
    json.number(need.availableBytes);
    json.key("fits");
    json.boolean(need.fits());
    json.endObject();
  }
  json.endArray();
}

}  // namespace

// Built like outcomeName: busy is the answer for its own case and for a value without one. A new
// ending needs its case here, or the report would call it busy.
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

std::string jsonReport(const RunSummary& summary, const ReportContext& context,
                       std::chrono::system_clock::time_point finishedAt) {
  JsonWriter json;
  json.beginObject();
  reportHeader(json, context, finishedAt);
  outcomeObject(json, summary);
  // A usage error ends the report early. The outer object must be closed on this path as well,
  // since closing it is also what adds the final newline.
  if (summary.ending == RunEnding::usageError) {
    json.key("exitStatus");
    // The writer takes unsigned numbers only, so the status must not be negative: with 64 bits, -1
    // would be written as 18446744073709551615.
    json.number(static_cast<std::uintmax_t>(summary.exitStatus));
    json.endObject();
    return json.text();
  }
  json.key("dryRun");
  json.boolean(summary.dryRun);
  application(json, "source", summary.source);
  application(json, "target", summary.target);
  json.key("steps");
  json.beginArray();
  for (const StepReport& step : summary.steps) stepObject(json, step);
  json.endArray();
  spaceArray(json, summary.space);
  json.key("verificationFailures");
  json.beginArray();
  for (const std::string& failure : summary.verificationFailures) json.string(failure);
  json.endArray();
  // These two fields stand at the top level, apart from the "message" and "cause" inside "outcome"
  // and from the failures of the single steps.
  failureFields(json, "failure", summary.failure);
  json.key("stopped");
  json.boolean(summary.stopped);
  json.key("exitStatus");
  json.number(static_cast<std::uintmax_t>(summary.exitStatus));
  json.endObject();
  // text() returns a reference into the writer, but the function returns a string by value, so the
  // text is copied before the writer is destroyed.
  return json.text();
}

}  // namespace tarvo
