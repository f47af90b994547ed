// The progress sheet while the steps run off the GUI thread: it comes up on a
// run that lasts, names the step and counts its files and bytes (inside a
// large file too), is modal and stays until the run ends, while the window is
// painted and posted work runs; afterwards the finished page and the log are
// those of the same run without a window. Stop (the button, or Escape and the
// window's close after the question) ends a run inside a file and leaves
// what a rerun finishes. A short run shows no sheet.
#include "app/progress_sheet.h"

#include <gmock/gmock.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTimer>
#include <cerrno>
#include <fstream>
#include <set>
#include <thread>

#include "app/finished_summary.h"
#include "app/input_guard.h"
#include "app/localized.h"
#include "flow/migration_sequence.h"
#include "tests/app/app_fixture.h"
#include "tests/app/generated_library.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/recording_front_end.h"

namespace tarvo::testing {
namespace {

namespace fs = std::filesystem;

constexpr int finishedPage = 1;
constexpr std::size_t libraryFiles = 40;
constexpr std::size_t fileBytes = 256 * 1024;
constexpr std::size_t stampFiles = 6;

// Each copy takes a while, as on a slow disk: a run of a few dozen files
// lasts long enough for the sheet, with every copy as real as ever.
class SlowFileSystem : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;

  Status copy(const fs::path& from, const fs::path& to, CopyForm form, CopyProgress* progress,
              CopyReport& report) override {
    wait();
    return target().copy(from, to, form, progress, report);
  }

 private:
  static void wait() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }
};

// Each chunk of a copy takes a while, as on a slow disk, with every copy as
// real as ever: the copy of one large file lasts long enough to be watched
// and stopped.
class SlowChunksFileSystem : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;

  Status copy(const fs::path& from, const fs::path& to, CopyForm form, CopyProgress* progress,
              CopyReport& report) override {
    slow_.inner = progress;
    return target().copy(from, to, form, progress != nullptr ? &slow_ : nullptr, report);
  }

 private:
  struct Slow : CopyProgress {
    void copied(std::uintmax_t bytes) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      inner->copied(bytes);
    }
    bool stopRequested() const override { return inner->stopRequested(); }
    CopyProgress* inner = nullptr;
  };
  Slow slow_;
};

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
 public:
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    return false;
  }
};

// What the sheet showed at one moment.
struct Sample {
  std::string step, files;
  int value = 0, maximum = 0;
};

// Installs the source and the target on `home`, with a Library of
// libraryFiles generated PDFs beside three of which the target holds some,
// stampFiles stamps, and preferences.
void installLongRun(TestHome& home) {
  const std::string source = sourceBundleIDs().at(0);
  const std::string target = targetBundleIDs().at(0);
  AppSpec sourceApp;
  sourceApp.bundleID = source;
  sourceApp.version = "13.0";
  home.installApp(sourceApp);
  AppSpec targetApp;
  targetApp.bundleID = target;
  targetApp.name = "Tarvo PDF Pro";
  targetApp.version = "4.2";
  home.installApp(targetApp);

  addGeneratedLibrary(home, source, libraryFiles, fileBytes);
  // The target holds the first document as it is and the second with other
  // content.
  const fs::path sourceLibrary = home.sourceLocalLibrary(source);
  const fs::path targetLibrary = home.targetLocalLibrary(target);
  fs::create_directories(targetLibrary);
  fs::copy_file(sourceLibrary / generatedDocumentName(0), targetLibrary / generatedDocumentName(0));
  TestHome::writeFile(targetLibrary / generatedDocumentName(1), "%PDF-1.4 Tarvo's own");
  TestHome::writeFile(targetLibrary / "libraryManifest.plist",
                      TestHome::xmlStringArray({generatedDocumentName(1), "Elsewhere.pdf"}));

  std::vector<std::string> stamps;
  for (std::size_t i = 0; i < stampFiles; ++i) {
    stamps.push_back("UserDefined-" + std::to_string(i) + ".pdf");
    TestHome::writeFile(home.sourceStamps(source) / stamps.back(), "%PDF-1.4 " + stamps.back());
  }
  TestHome::writeFile(home.sourceStamps(source) / "userDefinedStamps.plist",
                      TestHome::xmlStringArray(stamps));
  TestHome::writeFile(home.preferencesFile(source),
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"
                      "<dict>\n\t<key>showsToolbar</key>\n\t<true/>\n</dict>\n</plist>\n");
}

class ProgressSheetTest : public AppFixture {
 protected:
  // Presses Migrate and, while the run lasts, samples the sheet every few
  // milliseconds (the timer fires only while the event loop runs).
  void migrateSampling(const std::function<void(ProgressSheet&)>& duringRun = {},
                       QPushButton* press = nullptr) {
    QTimer sampler;
    sampler.setInterval(5);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
      ProgressSheet* sheet = delegate->progressSheet();
      if (sheet == nullptr || !sheet->isVisible()) return;
      auto* step = sheet->findChild<QLabel*>(QStringLiteral("progressStepLabel"));
      auto* files = sheet->findChild<QLabel*>(QStringLiteral("progressFilesLabel"));
      auto* bar = sheet->findChild<QProgressBar*>(QStringLiteral("progressBar"));
      ASSERT_NE(step, nullptr);
      ASSERT_NE(files, nullptr);
      ASSERT_NE(bar, nullptr);
      EXPECT_EQ(step->textFormat(), Qt::PlainText);
      EXPECT_EQ(files->textFormat(), Qt::PlainText);
      samples.push_back(
          {step->text().toStdString(), files->text().toStdString(), bar->value(), bar->maximum()});
      if (duringRun) duringRun(*sheet);
    });
    sampler.start();
    (press != nullptr ? press : delegate->migrateButton())->click();
    EXPECT_TRUE(finishRun());
    sampler.stop();
  }

  std::vector<Sample> samplesOf(const LocalizedText& step) const {
    std::vector<Sample> found;
    for (const Sample& sample : samples) {
      if (sample.step == localized(step).toStdString()) found.push_back(sample);
    }
    return found;
  }

  std::size_t linesStartingWith(std::string_view prefix) const {
    std::size_t count = 0;
    for (const std::string& line : log.lines()) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
  }

  SlowFileSystem slow{files};
  Platform slowPlatform{slow, workspace, processes, log, accounts};
  std::vector<Sample> samples;
};

TEST_F(ProgressSheetTest, ShowsTheStepWithItsFilesAndBytesWhileTheWindowGoesOn) {
  installLongRun(home);
  rebind(slowPlatform);
  QWidget* window = delegate->window();
  PaintCounter windowPaints;
  window->installEventFilter(&windowPaints);
  PaintCounter sheetPaints;
  bool postedRanDuringRun = false;
  bool tried = false;
  bool asked = false;
  QElapsedTimer sinceSheet;

  migrateSampling([&](ProgressSheet& sheet) {
    if (sheet.findChild<QLabel*>(QStringLiteral("progressFilesLabel"))->text().isEmpty()) return;
    // Modal on the window: Qt gives the window no input while it is up.
    EXPECT_TRUE(sheet.isModal());
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet.parentWidget(), window);
    EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Tarvo Migration Assistant"));
    window->update();
    if (!tried) {
      tried = true;
      sinceSheet.start();
      sheet.findChild<QLabel*>(QStringLiteral("progressFilesLabel"))
          ->installEventFilter(&sheetPaints);
      windowPaints.count = 0;
      mainQueue.post([&] { postedRanDuringRun = delegate->progressSheet() != nullptr; });
      // Migrate starts nothing while it is up.
      delegate->migrate();
      return;
    }
    if (asked || sinceSheet.elapsed() <= inputRefusedFor.count()) return;
    // Escape asks first; Continue goes on, and the sheet stays.
    asked = true;
    EXPECT_EQ(QApplication::activeModalWidget(), &sheet);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&sheet, &escape);
    SheetAlert* question = delegate->stopQuestion();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(), QStringLiteral("Stop the migration?"));
    EXPECT_EQ(buttonTitles(*question),
              (std::vector<QString>{QStringLiteral("&Stop"), QStringLiteral("&Continue")}));
    press(*question, 1);
    EXPECT_TRUE(sheet.isVisible());
  });

  ASSERT_EQ(openSheet(), nullptr) << log.text();
  ASSERT_EQ(delegate->tabView()->currentIndex(), finishedPage) << log.text();
  EXPECT_EQ(delegate->progressSheet(), nullptr);
  EXPECT_TRUE(window->findChildren<ProgressSheet*>().empty()) << "the sheet is gone";
  EXPECT_TRUE(tried) << "no sheet came up during the run";
  EXPECT_TRUE(asked) << "the run ended before Escape was tried";
  EXPECT_TRUE(postedRanDuringRun) << "posted work waited for the end of the run";
  EXPECT_GT(windowPaints.count, 0) << "the window was not painted during the run";
  EXPECT_GT(sheetPaints.count, 1) << "the counts were not painted as they changed";
  EXPECT_EQ(linesStartingWith("Migrating from "), 1u) << "a second run started";

  // The Library step: files done of its candidates and the bytes of those
  // copied (two are not: one is there, one is kept), going up.
  const QRegularExpression counts(QStringLiteral("^(\\d+) of (\\d+) files?, (.+) of (.+) copied$"));
  const std::vector<Sample> library = samplesOf(copyingLibraryProgressText);
  ASSERT_GE(library.size(), 3u);
  std::size_t lastDone = 0;
  for (const Sample& sample : library) {
    SCOPED_TRACE(sample.files);
    const QRegularExpressionMatch match = counts.match(QString::fromStdString(sample.files));
    ASSERT_TRUE(match.hasMatch());
    const std::size_t done = match.captured(1).toULongLong();
    EXPECT_EQ(match.captured(2).toULongLong(), libraryFiles);
    EXPECT_GE(done, lastDone);
    lastDone = done;
    // Listing order: the two that were not copied may come at any point.
    // The next file's bytes may be in already (one chunk: the whole file)
    // while its copy is checked before it counts as done.
    std::vector<std::string> possible;
    for (std::size_t notCopied = 0; notCopied <= std::min<std::size_t>(2, done); ++notCopied) {
      for (std::size_t underWay : {0, 1}) {
        possible.push_back(sizeText((done - notCopied + underWay) * fileBytes).toStdString());
      }
    }
    EXPECT_THAT(possible, ::testing::Contains(match.captured(3).toStdString()));
    // Of the bytes to copy: all but the two already in the target.
    EXPECT_EQ(match.captured(4), sizeText((libraryFiles - 2) * fileBytes));
  }
  EXPECT_GT(lastDone, 2u);
  EXPECT_NE(library.front().files, library.back().files) << "the counts did not move";

  const std::vector<Sample> stamps = samplesOf(copyingStampsProgressText);
  ASSERT_FALSE(stamps.empty());
  EXPECT_NE(stamps.back().files.find(" of " + std::to_string(stampFiles) + " files, "),
            std::string::npos)
      << stamps.back().files;
  // The phases come in run order.
  std::vector<std::string> order;
  for (const Sample& sample : samples) {
    if (order.empty() || order.back() != sample.step) order.push_back(sample.step);
  }
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], localized(copyingLibraryProgressText).toStdString());
  EXPECT_EQ(order[1], localized(copyingStampsProgressText).toStdString());
}

std::vector<std::string> itemTexts(const QListWidget& list) {
  std::vector<std::string> texts;
  for (int i = 0; i < list.count(); ++i) texts.push_back(list.item(i)->text().toStdString());
  return texts;
}

TEST_F(ProgressSheetTest, FinishedPageAndLogAreThoseOfTheSameRunWithoutAWindow) {
  // The same data in a home of its own, migrated by the sequence alone.
  TestHome alone;
  installLongRun(alone);
  PosixWorkspace aloneWorkspace{files, {alone.applicationsFolder()}};
  MemoryLog aloneLog;
  const Platform alonePlatform{files, aloneWorkspace, processes, aloneLog, accounts};
  RecordingFrontEnd frontEnd;
  {
    MigrationSequence sequence(alonePlatform, TARVO_LIBEXEC_DIR "/defaults", frontEnd);
    setenv("HOME", alone.home().c_str(), 1);
    sequence.start(MigrationRequest{});
    setenv("HOME", home.home().c_str(), 1);
  }
  ASSERT_TRUE(frontEnd.outcome.has_value());
  ASSERT_TRUE(frontEnd.notInstalledRoles.empty());
  ASSERT_FALSE(frontEnd.outcome->failure) << aloneLog.text();

  installLongRun(home);
  rebind(slowPlatform);
  bool sheetCameUp = false;
  migrateSampling([&](ProgressSheet&) { sheetCameUp = true; });
  ASSERT_TRUE(sheetCameUp);
  ASSERT_EQ(openSheet(), nullptr) << log.text();
  ASSERT_EQ(delegate->tabView()->currentIndex(), finishedPage) << log.text();

  // Line for line, in the same order, but for the home folder.
  std::vector<std::string> expected = aloneLog.lines();
  for (std::string& line : expected) {
    for (std::size_t at; (at = line.find(alone.home().string())) != std::string::npos;) {
      line.replace(at, alone.home().string().size(), home.home().string());
    }
  }
  EXPECT_EQ(log.lines(), expected);
  EXPECT_GT(expected.size(), libraryFiles);

  QWidget& window = *delegate->window();
  auto* counts = window.findChild<QLabel*>(QStringLiteral("finishedCounts"));
  auto* kept = window.findChild<QListWidget*>(QStringLiteral("finishedKeptList"));
  ASSERT_NE(counts, nullptr);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(counts->text(), migrationCountsText(*frontEnd.outcome));
  EXPECT_EQ(itemTexts(*kept),
            std::vector<std::string>{"Library document: " + generatedDocumentName(1)});
  EXPECT_EQ(QStringList(QString::fromStdString(itemTexts(*kept).front())),
            keptNames(*frontEnd.outcome));
}

TEST_F(ProgressSheetTest, AFailureClosesTheSheetBeforeItsAlert) {
  installLongRun(home);
  // The thirtieth copy fails, long after the sheet has come up.
  FaultFileSystem faults{slow};
  faults.failCall(FileOperation::copyUnnamed, 30, ENOSPC);
  const Platform failing{faults, workspace, processes, log, accounts};
  rebind(failing);
  bool sheetCameUp = false;
  migrateSampling([&](ProgressSheet&) { sheetCameUp = true; });

  ASSERT_TRUE(sheetCameUp);
  SheetAlert* alert = waitForSheet();
  ASSERT_NE(alert, nullptr) << log.text();
  EXPECT_EQ(alert->text(), QStringLiteral("Migration failed"));
  EXPECT_EQ(delegate->progressSheet(), nullptr);
  EXPECT_TRUE(delegate->window()->findChildren<ProgressSheet*>().empty());
  EXPECT_EQ(QApplication::activeModalWidget(), alert);
  EXPECT_EQ(delegate->tabView()->currentIndex(), 0);
  EXPECT_EQ(linesStartingWith("Merging user stamps"), 0u);
}

// The run starts inside the chooser's completion, while the chooser's own
// button is still being handled; the chooser goes, and the sheet comes up.
TEST_F(ProgressSheetTest, ARunStartedFromTheChooserShowsTheSheetToo) {
  installLongRun(home);
  AppSpec second;
  second.bundleID = sourceBundleIDs().at(3);
  second.version = "11.0";
  home.installApp(second);
  rebind(slowPlatform);
  delegate->migrate();
  SheetAlert* chooser = openSheet();
  ASSERT_NE(chooser, nullptr);
  auto* popUp = chooser->findChild<QComboBox*>();
  ASSERT_NE(popUp, nullptr);
  ASSERT_EQ(popUp->itemData(0).value<AppInfoRef>()->bundleID(), sourceBundleIDs().at(0));
  popUp->setCurrentIndex(0);
  QPointer<SheetAlert> chooserRef(chooser);
  bool sheetCameUp = false;
  QTimer sampler;
  sampler.setInterval(5);
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    if (delegate->progressSheet() == nullptr) return;
    sheetCameUp = true;
  });
  sampler.start();
  // Pressed from the event loop, as a user presses it, so that the loop's
  // rules for deleting the chooser are those of the application.
  QTimer::singleShot(0, chooser->addedButtons().front(), &QPushButton::click);
  QTimer finished;
  QObject::connect(&finished, &QTimer::timeout, [&] {
    if (delegate->tabView()->currentIndex() == finishedPage) QCoreApplication::exit(0);
  });
  finished.start(20);
  QTimer giveUp;  // ends with the test, unlike a timer without an object
  giveUp.setSingleShot(true);
  QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  giveUp.start(20000);
  EXPECT_EQ(QApplication::exec(), 0) << log.text();
  sampler.stop();

  EXPECT_TRUE(sheetCameUp);
  EXPECT_EQ(delegate->tabView()->currentIndex(), finishedPage) << log.text();
  EXPECT_TRUE(chooserRef.isNull()) << "the chooser outlived its sheet";
}

// A run shorter than showAfter (as most are, when the machine is not busy)
// shows no sheet; the GUI thread is free throughout.
TEST_F(ProgressSheetTest, AShortRunShowsNoSheet) {
  installSource(0);
  installTarget(0);
  addSourceData(sourceBundleIDs().at(0));
  bool sheetCameUp = false;

  QElapsedTimer run;
  run.start();
  migrateSampling([&](ProgressSheet&) { sheetCameUp = true; });
  const qint64 took = run.elapsed();

  EXPECT_EQ(delegate->tabView()->currentIndex(), finishedPage) << log.text();
  if (took < RunProgress::showAfter.count()) EXPECT_FALSE(sheetCameUp) << took << " ms";
  EXPECT_TRUE(delegate->window()->findChildren<ProgressSheet*>().empty());
}

constexpr std::size_t largeBytes = std::size_t{96} << 20;
const std::string largeName = "Large.pdf";

// A source whose Library is one large PDF (then a small one), with stamps.
void installLargeFileRun(TestHome& home) {
  installLongRun(home);
  const std::string source = sourceBundleIDs().at(0);
  const fs::path library = home.sourceLocalLibrary(source);
  for (const auto& entry : fs::directory_iterator(library)) fs::remove(entry.path());
  {
    std::ofstream out(library / largeName, std::ios::binary);
    const std::string chunk(std::size_t{1} << 20, 'p');
    for (std::size_t i = 0; i < (largeBytes >> 20); ++i) out.write(chunk.data(), chunk.size());
  }
  TestHome::writeFile(library / "Small.pdf", "%PDF-1.4 small");
  TestHome::writeFile(library / "libraryManifest.plist",
                      TestHome::xmlStringArray({largeName, "Small.pdf"}));
}

class LargeFileTest : public ProgressSheetTest {
 protected:
  void SetUp() override {
    ProgressSheetTest::SetUp();
    installLargeFileRun(home);
    rebind(slowChunksPlatform);
  }

  // What the sheet's counts said while no file was done yet.
  std::set<std::string> countsInsideTheFirstFile() const {
    std::set<std::string> seen;
    for (const Sample& sample : samplesOf(copyingLibraryProgressText)) {
      if (sample.files.rfind("0 of ", 0) == 0) seen.insert(sample.files);
    }
    return seen;
  }

  std::vector<std::string> targetLibraryNames() const {
    std::vector<std::string> names;
    const fs::path folder = home.targetLocalLibrary(targetBundleIDs().at(0));
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  SlowChunksFileSystem slowChunks{files};
  Platform slowChunksPlatform{slowChunks, workspace, processes, log, accounts};
};

TEST_F(LargeFileTest, TheBytesMoveInsideOneLargeFile) {
  migrateSampling();
  ASSERT_EQ(delegate->tabView()->currentIndex(), finishedPage) << log.text();
  // Several different byte counts while the first file was being copied.
  EXPECT_GE(countsInsideTheFirstFile().size(), 3u);
  EXPECT_EQ(fs::file_size(home.targetLocalLibrary(targetBundleIDs().at(0)) / largeName),
            largeBytes);
}

// Each way of stopping, inside the large file: the Stop button at once; Escape
// and the window's close after "Stop the migration?".
TEST_F(LargeFileTest, AStopInsideAFileDiscardsItsCopyAndARerunFinishesTheRest) {
  enum class Way { stopButton, escape, windowClose };
  for (Way way : {Way::stopButton, Way::escape, Way::windowClose}) {
    SCOPED_TRACE(static_cast<int>(way));
    const fs::path targetLibrary = home.targetLocalLibrary(targetBundleIDs().at(0));
    fs::remove_all(targetLibrary);
    const std::size_t linesBefore = log.lines().size();
    const auto loggedSince = [&](std::string_view prefix) {
      const std::vector<std::string> lines = log.lines();
      for (std::size_t i = linesBefore; i < lines.size(); ++i) {
        if (lines[i].rfind(prefix, 0) == 0) return true;
      }
      return false;
    };
    samples.clear();
    rebind(slowChunksPlatform);
    bool stopped = false;
    migrateSampling([&](ProgressSheet& sheet) {
      if (stopped || countsInsideTheFirstFile().empty()) return;
      stopped = true;
      switch (way) {
        case Way::stopButton:
          sheet.findChild<QPushButton*>(QStringLiteral("progressStopButton"))->click();
          return;
        case Way::escape:
          sheet.reject();  // what Escape does
          break;
        case Way::windowClose:
          EXPECT_FALSE(delegate->window()->close());
          break;
      }
      SheetAlert* question = delegate->stopQuestion();
      ASSERT_NE(question, nullptr);
      EXPECT_EQ(question->text(), QStringLiteral("Stop the migration?"));
      press(*question, 0);
    });
    ASSERT_TRUE(stopped);

    // The run ended: the window says what was copied, and that a rerun
    // finishes the rest; it is still open, on its start page.
    SheetAlert* alert = openSheet();
    ASSERT_NE(alert, nullptr) << log.text();
    EXPECT_EQ(alert->text(), QStringLiteral("Migration stopped"));
    EXPECT_NE(alert->informativeText().indexOf(
                  QStringLiteral("Running the assistant again finishes the rest.")),
              -1);
    EXPECT_TRUE(delegate->window()->isVisible());
    EXPECT_EQ(delegate->tabView()->currentIndex(), 0);
    EXPECT_TRUE(loggedSince("Copying Library items")) << log.text();
    EXPECT_FALSE(loggedSince("MIGRATION FAILED")) << log.text();
    EXPECT_FALSE(loggedSince("Merging user stamps")) << "a step after the stop ran";
    // The unfinished copy is gone, under its name and any other: the folder
    // the run made holds nothing.
    EXPECT_TRUE(targetLibraryNames().empty()) << ::testing::PrintToString(targetLibraryNames());
    press(*alert, 0);

    // The rerun ends as an uninterrupted run does.
    rebind(platform);
    delegate->migrate();
    ASSERT_TRUE(finishRun());
    ASSERT_EQ(delegate->tabView()->currentIndex(), finishedPage) << log.text();
    EXPECT_EQ(targetLibraryNames(),
              (std::vector<std::string>{largeName, "Small.pdf", "libraryManifest.plist"}));
    EXPECT_EQ(fs::file_size(targetLibrary / largeName), largeBytes);
  }
}
}  // namespace
}  // namespace tarvo::testing

namespace tarvo::testing {
namespace {

// The time left comes from the pace so far, and only once there is one.
TEST(EstimatedTimeLeft, FromThePaceOnceItCanTell) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  constexpr std::uintmax_t gib = std::uintmax_t{1} << 30;
  struct Case {
    const char* what;
    milliseconds copyingFor;
    std::uintmax_t copied, toCopy;
    std::optional<seconds> expected;
  };
  const Case cases[] = {
      {"too early to tell", milliseconds(2000), gib, 3 * gib, std::nullopt},
      {"a third in 4 s: 8 s left", milliseconds(4000), gib, 3 * gib, seconds(8)},
      {"rounded up", milliseconds(3000), 2 * gib, 3 * gib, seconds(2)},
      {"nothing copied yet", milliseconds(5000), 0, 3 * gib, std::nullopt},
      {"all copied", milliseconds(5000), 3 * gib, 3 * gib, std::nullopt},
      {"bytes to copy not known", milliseconds(5000), gib, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    RunSnapshot snapshot;
    snapshot.copyingFor = c.copyingFor;
    snapshot.copied = c.copied;
    snapshot.toCopy = c.toCopy;
    EXPECT_EQ(estimatedTimeLeft(snapshot), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace tarvo::testing
