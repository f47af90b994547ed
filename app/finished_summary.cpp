#include "app/finished_summary.h"

#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QTextDocument>
#include <QVariant>
#include <QWidget>
#include <string_view>

#include "app/localized.h"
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
  ItemCounts documents, stamps;
  std::size_t settings = 0;
  for (const StepReport& step : outcome.steps) {
    if (!step.ran) continue;
    if (step.step == MigrationStep::preferences) {
      if (step.preferences) settings = step.preferences->keysSet.size();
    } else {
      (step.step == MigrationStep::library ? documents : stamps) = countItems(step);
    }
  }
  // The C locale joins lists with commas alone; its texts are English.
  const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale();
  // The counts that are not zero, as the locale lists things ("a, b and c").
  const auto listed = [&](std::size_t documentCount, std::size_t stampCount,
                          std::size_t settingCount) {
    QStringList parts;
    if (documentCount > 0) parts << localizedCount(documentsCountText, documentCount);
    if (stampCount > 0) parts << localizedCount(stampsCountText, stampCount);
    if (settingCount > 0) parts << localizedCount(settingsCountText, settingCount);
    return locale.createSeparatedList(parts);
  };
  QStringList lines;
  const QString copied = listed(documents.added, stamps.added, settings);
  lines << (copied.isEmpty() ? localized(nothingCopiedText)
                             : localized(copiedSentenceText).arg(copied));
  const QString there = listed(documents.skippedIdentical, stamps.skippedIdentical, 0);
  if (!there.isEmpty()) lines << localized(alreadyThereSentenceText).arg(there);
  const QString kept = listed(documents.skippedConflict, stamps.skippedConflict, 0);
  if (!kept.isEmpty()) lines << localized(keptSentenceText).arg(kept);
  return lines.join(QLatin1Char('\n'));
}

bool copiedAnything(const MigrationOutcome& outcome) {
  for (const StepReport& step : outcome.steps) {
    if (!step.ran) continue;
    if (step.step == MigrationStep::preferences) {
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
    if (step.step == MigrationStep::preferences) continue;
    const LocalizedText& format =
        step.step == MigrationStep::library ? keptLibraryDocumentText : keptStampText;
    // Escaped as tarvo-migrate escapes it: controls and bytes that are not
    // UTF-8 as "\n", "\xHH"...
    for (const std::string& name : conflictingNames(step)) {
      names << localizedFormat(format, fromUtf8(shownName(name)));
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
