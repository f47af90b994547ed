#include "app/finished_summary.h"

#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QTextDocument>
#include <QVariant>
#include <QWidget>
#include <array>
#include <string_view>

#include "app/localized.h"
#include "app/step_texts.h"
#include "base/shown_name.h"
#include "discovery/catalogue.h"

namespace tarvo {

namespace {

constexpr char countsLabelName[] = "finishedCounts";
constexpr char keptListName[] = "finishedKeptList";
constexpr char keptHeadingName[] = "finishedKeptHeading";
constexpr char finishedTextName[] = "finishedText";
constexpr char launchButtonName[] = "launchButton";
// The dynamic property under which an element keeps its text with "%@".
constexpr char nameFormatProperty[] = "tarvoNameFormat";
constexpr QLatin1StringView namePlaceholder("%@");

// The display name less its last bracketed part, when that part is the
// version: brackets are matched from the end, so "(4.2 (77))" is one part.
std::string_view withoutVersion(std::string_view name, std::string_view editionSuffix) {
  if (!name.ends_with(')')) return name;
  // Without a version the name ends in the edition suffix, if any.
  if (!editionSuffix.empty() && name.ends_with(editionSuffix)) return name;
  int depth = 0;
  for (std::size_t i = name.size(); i-- > 0;) {
    if (name[i] == ')') ++depth;
    if (name[i] == '(' && --depth == 0) {
      if (i == 0 || name[i - 1] != ' ') return name;
      return name.substr(0, i - 1);
    }
  }
  return name;
}

// The element's format, recorded from its text at the first call.
QString nameFormat(QObject& element, const QString& current) {
  const QVariant recorded = element.property(nameFormatProperty);
  if (recorded.isValid()) return recorded.toString();
  element.setProperty(nameFormatProperty, current);
  return current;
}

QString withName(QString format, const QString& name) {
  // One pass over the format: a "%@" inside the name stays as it is.
  return format.replace(namePlaceholder, name);
}

}  // namespace

QString migrationCountsText(const MigrationOutcome& outcome) {
  // Per step, in the order of the table: what it copied, what was already
  // there and what was kept.
  using Counts = std::array<std::size_t, stepWindowTexts.size()>;
  Counts copied{}, there{}, kept{};
  for (const StepReport& step : outcome.steps) {
    if (!step.ran) continue;
    const auto at = static_cast<std::size_t>(step.step);
    if (copiesItems(step.step)) {
      const ItemCounts counts = countItems(step);
      copied[at] = counts.added;
      there[at] = counts.skippedIdentical;
      kept[at] = counts.skippedConflict;
    } else if (step.preferences) {
      copied[at] = step.preferences->keysSet.size();
    }
  }
  // The C locale joins lists with commas alone; its texts are English.
  const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale();
  // The counts that are not zero, as the locale lists things ("a, b and c").
  const auto listed = [&](const Counts& counts) {
    QStringList parts;
    for (const StepWindowTexts& row : stepWindowTexts) {
      const std::size_t count = counts[static_cast<std::size_t>(row.step)];
      if (count > 0) parts << localizedCount(*row.countText, count);
    }
    return locale.createSeparatedList(parts);
  };
  QStringList lines;
  const QString copiedList = listed(copied);
  lines << (copiedList.isEmpty() ? localized(nothingCopiedText)
                                 : localized(copiedSentenceText).arg(copiedList));
  const QString thereList = listed(there);
  if (!thereList.isEmpty()) lines << localized(alreadyThereSentenceText).arg(thereList);
  const QString keptList = listed(kept);
  if (!keptList.isEmpty()) lines << localized(keptSentenceText).arg(keptList);
  return lines.join(QLatin1Char('\n'));
}

bool copiedAnything(const MigrationOutcome& outcome) {
  for (const StepReport& step : outcome.steps) {
    if (!step.ran) continue;
    if (!copiesItems(step.step)) {
      if (step.preferences && !step.preferences->keysSet.empty()) return true;
    } else if (countItems(step).added > 0) {
      return true;
    }
  }
  return false;
}

QStringList keptNames(const MigrationOutcome& outcome) {
  QStringList names;
  for (const StepReport& step : outcome.steps) {
    const LocalizedText* format = stepWindowText(step.step).keptNameText;
    if (format == nullptr) continue;
    // Escaped as tarvo-migrate escapes it: controls and bytes that are not
    // UTF-8 as "\n", "\xHH"...
    for (const std::string& name : conflictingNames(step)) {
      names << localizedFormat(*format, fromUtf8(shownName(name)));
    }
  }
  return names;
}

void showMigrationCounts(QWidget& window, const MigrationOutcome& outcome) {
  if (auto* label = window.findChild<QLabel*>(QString::fromLatin1(countsLabelName))) {
    label->setTextFormat(Qt::PlainText);
    label->setText(migrationCountsText(outcome));
  }
  if (auto* list = window.findChild<QListWidget*>(QString::fromLatin1(keptListName))) {
    list->clear();
    const QStringList names = keptNames(outcome);
    list->addItems(names);
    list->setVisible(!names.isEmpty());
    if (auto* heading = window.findChild<QLabel*>(QString::fromLatin1(keptHeadingName))) {
      heading->setVisible(!names.isEmpty());
    }
  }
}

QString finishedPageTargetName(const AppInfoRef& target) {
  if (!target) return fromUtf8(targetProductName);
  if (isBasicTarget(target->bundleID())) return QString::fromLatin1(basicTargetProductName);
  return fromUtf8(withoutVersion(target->displayName(), editionSuffix(target->bundleID())));
}

void showTargetName(QWidget& window, const QString& name) {
  for (const char* labelName : {finishedTextName, keptHeadingName}) {
    if (auto* label = window.findChild<QLabel*>(QString::fromLatin1(labelName))) {
      label->setTextFormat(Qt::PlainText);
      label->setText(withName(nameFormat(*label, label->text()), name));
    }
  }
  if (auto* button = window.findChild<QPushButton*>(QString::fromLatin1(launchButtonName))) {
    QString shown = name;
    shown.replace(QLatin1Char('&'), QLatin1String("&&"));
    button->setText(withName(nameFormat(*button, button->text()), shown));
  }
  if (auto* list = window.findChild<QListWidget*>(QString::fromLatin1(keptListName))) {
    // Read out by a screen reader as the list's name: its heading.
    if (auto* heading = window.findChild<QLabel*>(QString::fromLatin1(keptHeadingName))) {
      list->setAccessibleName(heading->text());
    }
    const QString tip = withName(nameFormat(*list, list->toolTip()), name);
    // A tool tip is read as markup when it looks like some.
    list->setToolTip(Qt::mightBeRichText(tip) ? Qt::convertFromPlainText(tip) : tip);
  }
}

}  // namespace tarvo
