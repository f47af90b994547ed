#include "cli/run_report.h"

#include <string_view>

#include "cli/json_writer.h"
#include "base/paths.h"

namespace tarvo {

namespace {

constexpr std::string_view planHeading = "Dry run: nothing was changed. A run would do this:";
constexpr std::string_view planFrom = "From ";
constexpr std::string_view planTo = "To   ";
constexpr std::string_view wouldCreateFolder = " (folder would be created)";
constexpr std::string_view conflictNote = " (other content with this name; neither is touched)";
constexpr std::string_view identicalNote = " (already there, same content)";
constexpr std::string_view stepWouldFail = "  would fail: ";
constexpr std::string_view stepNotReached = "  not reached: an earlier step would fail";
constexpr std::string_view causeIndent = "    because: ";
constexpr std::string_view removedOCR = "  OCR language entries removed for the basic edition: ";

std::string_view stepName(MigrationStep step) {
  switch (step) {
    case MigrationStep::library: return "library";
    case MigrationStep::userStamps: return "userStamps";
    case MigrationStep::preferences: break;
  }
  return "preferences";
}

std::string_view stepTitle(MigrationStep step) {
  switch (step) {
    case MigrationStep::library: return "Library items";
    case MigrationStep::userStamps: return "User stamps";
    case MigrationStep::preferences: break;
  }
  return "Preferences";
}

std::string_view outcomeName(ItemOutcome outcome) {
  switch (outcome) {
    case ItemOutcome::added: return "added";
    case ItemOutcome::skippedIdentical: return "skippedIdentical";
    case ItemOutcome::skippedConflict: return "skippedConflict";
    case ItemOutcome::failed: break;
  }
  return "failed";
}

std::string_view indexActionName(IndexAction action) {
  switch (action) {
    case IndexAction::merged: return "merged";
    case IndexAction::copiedWhole: return "copiedWhole";
    case IndexAction::notLoaded: return "notLoaded";
    case IndexAction::failed: break;
  }
  return "failed";
}

void optionalPath(JsonWriter& json, std::string_view name,
                  const std::optional<std::filesystem::path>& path) {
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
  optionalText(json, name, failure ? std::optional<std::string>(failure->message) : std::nullopt);
  optionalText(json, "cause",
               failure && !failure->cause.empty() ? std::optional<std::string>(failure->cause)
                                                  : std::nullopt);
}

void application(JsonWriter& json, std::string_view name, const AppInfoRef& app) {
  json.key(name);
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
      failureFields(json, "message",
                    item.outcome == ItemOutcome::failed ? item.failure : std::nullopt);
      json.endObject();
    }
    json.endArray();
    const ItemCounts counts = countItems(step);
    json.key("counts");
    json.beginObject();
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
    json.key("index");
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
  failureFields(json, "failure", step.failure);
  json.endObject();
}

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

}  // namespace

std::string jsonReport(const RunSummary& summary) {
  JsonWriter json;
  json.beginObject();
  json.key("dryRun");
  json.boolean(summary.dryRun);
  application(json, "source", summary.source);
  application(json, "target", summary.target);
  json.key("steps");
  json.beginArray();
  for (const StepReport& step : summary.steps) stepObject(json, step);
  json.endArray();
  json.key("verificationFailures");
  json.beginArray();
  for (const std::string& failure : summary.verificationFailures) json.string(failure);
  json.endArray();
  failureFields(json, "failure", summary.failure);
  json.key("exitStatus");
  json.number(static_cast<std::uintmax_t>(summary.exitStatus));
  json.endObject();
  return json.text();
}

std::string planText(const RunSummary& summary) {
  std::string out(planHeading);
  out += '\n';
  if (summary.source) out += std::string(planFrom) + summary.source->bundleID() + '\n';
  if (summary.target) out += std::string(planTo) + summary.target->bundleID() + '\n';
  for (const StepReport& step : summary.steps) {
    out += '\n';
    out += stepTitle(step.step);
    out += ":\n";
    if (!step.ran) {
      out += std::string(stepNotReached) + '\n';
      continue;
    }
    if (step.targetFolder) {
      out += "  into " + shownPath(*step.targetFolder) +
             (step.targetFolderCreated ? std::string(wouldCreateFolder) : std::string()) + '\n';
    }
    for (const ReportedItem& item : step.items) {
      switch (item.outcome) {
        case ItemOutcome::added:
          out += "  copy     " + shownName(item.name) + " (" + std::to_string(item.bytes) +
                 " bytes)\n";
          break;
        case ItemOutcome::skippedIdentical:
          out += "  skip     " + shownName(item.name) + std::string(identicalNote) + '\n';
          break;
        case ItemOutcome::skippedConflict:
          out += "  conflict " + shownName(item.name) + std::string(conflictNote) + '\n';
          break;
        case ItemOutcome::failed:
          out += "  fail     " + shownName(item.name) + ": " +
                 (item.failure ? item.failure->message : std::string()) + '\n';
          if (item.failure && !item.failure->cause.empty()) {
            out += std::string(causeIndent) + item.failure->cause + '\n';
          }
          break;
      }
    }
    if (step.step != MigrationStep::preferences) {
      const ItemCounts counts = countItems(step);
      out += "  " + std::to_string(counts.added) + " to copy (" +
             std::to_string(counts.addedBytes) + " bytes), " +
             std::to_string(counts.skippedIdentical) + " identical, " +
             std::to_string(counts.skippedConflict) + " in conflict\n";
    }
    if (step.index) {
      const IndexChange& index = *step.index;
      switch (index.action) {
        case IndexAction::merged:
          out += "  index " + shownPath(index.target) + ": " +
                 std::to_string(index.addedEntries.size()) + " entries to add\n";
          break;
        case IndexAction::copiedWhole:
          out += "  index " + shownPath(index.target) + ": does not load; the source index (" +
                 std::to_string(index.addedEntries.size()) + " entries) would be copied there\n";
          break;
        case IndexAction::notLoaded:
          out += "  index not merged: " + index.message + '\n';
          break;
        case IndexAction::failed:
          out += "  index: " + index.message + '\n';
          break;
      }
      if (index.action == IndexAction::merged || index.action == IndexAction::copiedWhole) {
        for (const plist::Value& entry : index.addedEntries) out += "    + " + oneLine(entry) + '\n';
      }
    }
    if (step.preferences) {
      out += "  keys to set:";
      for (const std::string& key : step.preferences->keysSet) out += ' ' + shownName(key);
      out += '\n';
      if (!step.preferences->removedOCRLanguages.empty()) {
        out += std::string(removedOCR) +
               std::to_string(step.preferences->removedOCRLanguages.size()) + '\n';
        for (const plist::Value& entry : step.preferences->removedOCRLanguages) {
          out += "    - " + oneLine(entry) + '\n';
        }
      }
    }
    if (step.failure) {
      out += std::string(stepWouldFail) + step.failure->message + '\n';
      if (!step.failure->cause.empty()) out += std::string(causeIndent) + step.failure->cause + '\n';
    }
  }
  return out;
}

std::string countsText(const RunSummary& summary) {
  std::string out;
  for (const StepReport& step : summary.steps) {
    if (!step.ran) continue;
    if (step.step == MigrationStep::preferences) {
      if (step.preferences) {
        out += std::string(stepTitle(step.step)) + ": " +
               std::to_string(step.preferences->keysSet.size()) + " settings copied\n";
      }
      continue;
    }
    const ItemCounts counts = countItems(step);
    out += std::string(stepTitle(step.step)) + ": " + std::to_string(counts.added) + " copied, " +
           std::to_string(counts.skippedIdentical) + " already there, " +
           std::to_string(counts.skippedConflict) + " kept (other content in the target)";
    if (counts.failed > 0) out += ", " + std::to_string(counts.failed) + " failed";
    out += '\n';
    for (const std::string& name : conflictingNames(step)) out += "  kept: " + shownName(name) + '\n';
  }
  return out;
}

}  // namespace tarvo
