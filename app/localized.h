// The texts the window shows, looked up in the translation tables.
//
// Every text is keyed by its English wording in one context, with a short
// note for translators ("Alert message", "Button title") as the
// disambiguation. A missing table or key shows the English text. Like the
// core's texts (base/text.h) each is one `...Text`; where it takes a value it
// holds the placeholder its translations hold too: "%@" (filled in by
// localizedFormat) or Qt's numbered "%1", "%2"... (QString::arg).
// Main thread only (the lookup itself is thread-safe; the texts are for
// widgets).
#pragma once

#include <QLocale>
#include <QString>
#include <QtGlobal>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "flow/front_end_texts.h"

class QCoreApplication;
class QTranslator;

namespace tarvo {

// The one translation context of the assistant; the interface file uses it
// too (its form class carries this name).
inline constexpr char translationContext[] = "Tarvo_Migration_Assistant";

struct LocalizedText {
  const char* key;      // the English text
  const char* comment;  // the note for translators
};

inline constexpr LocalizedText migrationFailedText =
    QT_TRANSLATE_NOOP3("Tarvo_Migration_Assistant", "Migration failed", "Alert message");
inline constexpr LocalizedText errorText =
    QT_TRANSLATE_NOOP3("Tarvo_Migration_Assistant", "Error: %@", "Alert message");
inline constexpr LocalizedText closeText =
    QT_TRANSLATE_NOOP3("Tarvo_Migration_Assistant", "&Close", "Button title");
inline constexpr LocalizedText applicationNotFoundText =
    QT_TRANSLATE_NOOP3("Tarvo_Migration_Assistant", "Application Not Found", "Alert message");
inline constexpr LocalizedText notInstalledText = {notInstalledAlertText.key,
                                                   notInstalledAlertText.comment};
inline constexpr LocalizedText continueMigrationText =
    QT_TRANSLATE_NOOP3("Tarvo_Migration_Assistant", "&Continue Migration", "Button title");
inline constexpr LocalizedText cancelText =
    QT_TRANSLATE_NOOP3("Tarvo_Migration_Assistant", "Ca&ncel", "Button title");
inline constexpr LocalizedText multipleSourcesText = QT_TRANSLATE_NOOP3(
    "Tarvo_Migration_Assistant",
    "It appears you have multiple versions of Dravik. Please select which version you "
    "would like to migrate settings from.",
    "Alert message");
inline constexpr LocalizedText multipleTargetsText = QT_TRANSLATE_NOOP3(
    "Tarvo_Migration_Assistant",
    "It appears you have multiple versions of Tarvo PDF Pro. Please select which "
    "version you would like to migrate settings to.",
    "Alert message");
inline constexpr LocalizedText quitApplicationsText =
    QT_TRANSLATE_NOOP3("Tarvo_Migration_Assistant", "Quit Applications", "Alert message");
inline constexpr LocalizedText alreadyRunningText = {alreadyRunningAlertText.key,
                                                     alreadyRunningAlertText.comment};
inline constexpr LocalizedText quitAndMigrateText = QT_TRANSLATE_NOOP3(
    "Tarvo_Migration_Assistant", "&Quit Applications and Migrate", "Button title");

// The finished page's counts: one plain sentence of what was copied (%1: a
// list of counts, joined as the locale joins lists), then, only where there
// are any, what was already there and what was kept.
inline constexpr LocalizedText documentsCountText =
    QT_TRANSLATE_N_NOOP3("Tarvo_Migration_Assistant", "%Ln document(s)", "Finished page count");
inline constexpr LocalizedText stampsCountText =
    QT_TRANSLATE_N_NOOP3("Tarvo_Migration_Assistant", "%Ln stamp(s)", "Finished page count");
inline constexpr LocalizedText settingsCountText =
    QT_TRANSLATE_N_NOOP3("Tarvo_Migration_Assistant", "%Ln setting(s)", "Finished page count");
inline constexpr LocalizedText copiedSentenceText =
    QT_TRANSLATE_NOOP3("Tarvo_Migration_Assistant", "%1 copied.", "Finished page text");
inline constexpr LocalizedText nothingCopiedText =
    QT_TRANSLATE_NOOP3("Tarvo_Migration_Assistant", "Nothing new to copy.", "Finished page text");
inline constexpr LocalizedText nothingCopiedBeforeStopText = QT_TRANSLATE_NOOP3(
    "Tarvo_Migration_Assistant", "Nothing was copied before the stop.", "Alert message");
inline constexpr LocalizedText alreadyThereSentenceText =
    QT_TRANSLATE_NOOP3("Tarvo_Migration_Assistant", "Already there: %1.", "Finished page text");
inline constexpr LocalizedText keptSentenceText = QT_TRANSLATE_NOOP3(
    "Tarvo_Migration_Assistant",
    "Kept, because the target holds other content under the same name: %1.", "Finished page text");

// The entries of the finished page's list of kept names: the kind of item,
// with the name in place of "%@".
inline constexpr LocalizedText keptLibraryDocumentText = QT_TRANSLATE_NOOP3(
    "Tarvo_Migration_Assistant", "Library document: %@", "Finished page list entry");
inline constexpr LocalizedText keptStampText =
    QT_TRANSLATE_NOOP3("Tarvo_Migration_Assistant", "Stamp: %@", "Finished page list entry");

// The title of the window, which every sheet carries too. The interface file
// holds the same text for the main window; both are one entry of the tables.
inline constexpr LocalizedText windowTitleText =
    QT_TRANSLATE_NOOP3("Tarvo_Migration_Assistant", "Tarvo Migration Assistant", "Window title");

// An item of the version chooser whose title another item has too: the title
// (%1) and the location of its bundle (%2).
inline constexpr LocalizedText sameTitleItemText =
    QT_TRANSLATE_NOOP3("Tarvo_Migration_Assistant", "%1 — %2",
                       "Pop-up item of an application whose name another one has too");

// The buttons a message box adds for its detailed text (the cause of a
// failure). Qt looks them up in its own context, which the assistant's tables
// carry too, so that they follow the window's language like every other text.
inline constexpr const char* messageBoxContext = "QMessageBox";
inline constexpr const char* messageBoxDetailButtons[] = {
    QT_TRANSLATE_NOOP("QMessageBox", "Show Details..."),
    QT_TRANSLATE_NOOP("QMessageBox", "Hide Details...")};

// The failure alert's message when another run into the same home holds the
// run lock (the log line keeps the core's English text).
inline constexpr LocalizedText otherRunActiveMessageText = QT_TRANSLATE_NOOP3(
    "Tarvo_Migration_Assistant", "Another migration into this home is running", "Alert message");

// The start page while a check waits for the target to quit.
inline constexpr LocalizedText waitingForQuitText =
    QT_TRANSLATE_NOOP3("Tarvo_Migration_Assistant", "Waiting for %@ to quit…", "Start page text");

// The progress sheet while the steps run: what the run is doing, and for
// the two copying steps the files done of the step's candidates and the bytes
// copied of those to copy (filesAndBytesText), and the time left once it can
// be estimated (timeLeftText).
inline constexpr LocalizedText copyingLibraryProgressText = QT_TRANSLATE_NOOP3(
    "Tarvo_Migration_Assistant", "Copying Library documents…", "Progress sheet text");
inline constexpr LocalizedText copyingStampsProgressText =
    QT_TRANSLATE_NOOP3("Tarvo_Migration_Assistant", "Copying stamps…", "Progress sheet text");
inline constexpr LocalizedText copyingPreferencesProgressText =
    QT_TRANSLATE_NOOP3("Tarvo_Migration_Assistant", "Copying preferences…", "Progress sheet text");
inline constexpr LocalizedText flushingProgressText = QT_TRANSLATE_NOOP3(
    "Tarvo_Migration_Assistant", "Writing the copies to the disk…", "Progress sheet text");
inline constexpr LocalizedText checkingCopiesProgressText =
    QT_TRANSLATE_NOOP3("Tarvo_Migration_Assistant", "Checking the copies…", "Progress sheet text");
inline constexpr LocalizedText stoppingProgressText =
    QT_TRANSLATE_NOOP3("Tarvo_Migration_Assistant", "Stopping…", "Progress sheet text");
// Files done (%1) of all (%Ln, the plural's count), bytes copied (%2) of
// those to copy (%3), in the locale's units.
inline constexpr LocalizedText filesProgressText = QT_TRANSLATE_N_NOOP3(
    "Tarvo_Migration_Assistant", "%1 of %Ln file(s), %2 of %3 copied", "Progress sheet text");
inline constexpr LocalizedText secondsLeftText = QT_TRANSLATE_N_NOOP3(
    "Tarvo_Migration_Assistant", "About %Ln second(s) left", "Progress sheet text");
inline constexpr LocalizedText minutesLeftText = QT_TRANSLATE_N_NOOP3(
    "Tarvo_Migration_Assistant", "About %Ln minute(s) left", "Progress sheet text");
inline constexpr LocalizedText hoursLeftText = QT_TRANSLATE_N_NOOP3(
    "Tarvo_Migration_Assistant", "About %Ln hour(s) left", "Progress sheet text");
inline constexpr LocalizedText stopButtonText =
    QT_TRANSLATE_NOOP3("Tarvo_Migration_Assistant", "&Stop", "Button title");

// Escape or the window's close while a run is under way asks first.
inline constexpr LocalizedText stopQuestionText =
    QT_TRANSLATE_NOOP3("Tarvo_Migration_Assistant", "Stop the migration?", "Alert message");
inline constexpr LocalizedText stopQuestionInformativeText = QT_TRANSLATE_NOOP3(
    "Tarvo_Migration_Assistant",
    "What has been copied so far stays. Running the assistant again finishes the rest.",
    "Alert message");
inline constexpr LocalizedText keepGoingText =
    QT_TRANSLATE_NOOP3("Tarvo_Migration_Assistant", "&Continue", "Button title");

// After a stop: what was copied (%1, the finished page's counts), and how to
// finish.
inline constexpr LocalizedText migrationStoppedTitleText =
    QT_TRANSLATE_NOOP3("Tarvo_Migration_Assistant", "Migration stopped", "Alert message");
inline constexpr LocalizedText migrationStoppedInformativeText =
    QT_TRANSLATE_NOOP3("Tarvo_Migration_Assistant",
                       "%1\n\nRunning the assistant again finishes the rest.", "Alert message");

// A count through the plural lookup: `text` with its "%Ln" for `count`.
QString localizedCount(const LocalizedText& text, std::uintmax_t count);

// The sheet's counts: `done` of `total` files, `copied` of `toCopy` bytes.
QString filesAndBytesText(std::size_t done, std::size_t total, std::uintmax_t copied,
                          std::uintmax_t toCopy);
// About how long is left, in seconds, minutes or hours.
QString timeLeftText(std::chrono::seconds left);
// A size as both front ends show it (base/byte_size.h: units of 1,000, one
// decimal), in the words, decimal separator and grouping of `locale`.
QString sizeText(std::uintmax_t bytes, const QLocale& locale = QLocale());

// UTF-8 text of the core (names, paths, messages) as a QString.
QString fromUtf8(std::string_view text);

// The translated text, or the English key when there is none.
QString localized(const LocalizedText& text);

// The translated format with its first "%@" replaced by `argument`, once.
// The argument is never read as a format: "%@", "%1" or "%" inside it are
// shown as they are.
QString localizedFormat(const LocalizedText& format, const QString& argument);

// Replaces the first "%@" of `format` by `argument`; `format` unchanged when
// it holds none.
QString replacingPlaceholder(QString format, const QString& argument);

// Loads the embedded table for `locale` ("tarvo_LANG.qm") into `translator`
// and installs it. False, with nothing installed, when there is no table for
// that locale: the English texts are shown then. `translator` must outlive
// its installation.
bool installTranslation(QCoreApplication& application, QTranslator& translator,
                        const QLocale& locale);

}  // namespace tarvo
