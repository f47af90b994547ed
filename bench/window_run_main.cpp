// bench-window-run [--timeout-seconds N] [--responsiveness] [--stop-after-ms N]
//                  [--defaults-tool PATH]
//
// The window's whole run, as a user starts it, for timing: makes the
// application (run it with QT_QPA_PLATFORM=offscreen), the real platform
// services on the current $HOME, the Qt main queue and the delegate with the
// standard preferences tool, loads the interface, shows the window, presses
// Migrate and runs the event loop until the finished page is shown.
//
// Lives in BUILD/bench, a sibling of BUILD/bin, so that the preferences tool
// is found where the application finds it (../libexec/... beside the
// executable). The log goes to standard output, as the application's does.
//
// --responsiveness: a 10 ms timer runs on the GUI thread from the press to
// the end, and the longest gap between two of its ticks (the longest time
// the event loop did not run) and the time from the press to the progress
// sheet are printed on standard error: "bench-window-run: longest-gap-ms G
// sheet-ms S" (S is -1 when no sheet came up).
// --stop-after-ms N: N ms after the sheet has come up, presses its Stop
// button and prints the time from the press to the end of the run
// ("stop-ms T"); the stopped alert then counts as the end (exit status 0).
// --defaults-tool PATH: another preferences tool (a slow one, to measure the
// window while it runs).
//
// Exit status 0 when the finished page is shown; 1 when a message box comes
// up on the window instead (a failure, or a question that an unattended
// timing cannot answer), with its texts on standard error; 2 for a usage
// error or an interface that does not load; 3 when neither happens within
// the timeout (default an hour).
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/app_delegate.h"
#include "app/progress_sheet.h"
#include "app/qt_main_queue.h"
#include "migration/migration_run.h"
#include "platform/platform.h"

namespace {

constexpr std::string_view usage =
    "usage: bench-window-run [--timeout-seconds N] [--responsiveness] [--stop-after-ms N] "
    "[--defaults-tool PATH]\n";
constexpr int finishedPage = 1;
constexpr int exitFinished = 0;
constexpr int exitMessageBox = 1;
constexpr int exitUsage = 2;
constexpr int exitTimeout = 3;

// The first message box shown on the window, or null.
QMessageBox* visibleMessageBox(QWidget* window) {
  for (QMessageBox* box : window->findChildren<QMessageBox*>()) {
    if (box->isVisible()) return box;
  }
  return nullptr;
}

void reportMessageBox(const QMessageBox& box) {
  std::fprintf(stderr, "bench-window-run: the window shows a message: %s %s\n",
               box.text().toLocal8Bit().constData(),
               box.informativeText().toLocal8Bit().constData());
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tarvo Migration Assistant"));

  long timeoutSeconds = 3600;
  bool responsiveness = false;
  long stopAfterMs = -1;
  std::string defaultsTool = tarvo::standardDefaultsToolURL().string();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--responsiveness") {
      responsiveness = true;
    } else if (arg == "--defaults-tool" && i + 1 < argc) {
      defaultsTool = argv[++i];
    } else if (arg == "--stop-after-ms" && i + 1 < argc) {
      char* end = nullptr;
      stopAfterMs = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || stopAfterMs < 0) {
        std::fputs(usage.data(), stderr);
        return exitUsage;
      }
    } else if (arg == "--timeout-seconds" && i + 1 < argc) {
      char* end = nullptr;
      timeoutSeconds = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || timeoutSeconds <= 0) {
        std::fputs(usage.data(), stderr);
        return exitUsage;
      }
    } else {
      std::fputs(usage.data(), stderr);
      return exitUsage;
    }
  }

  tarvo::RealPlatform real;
  const tarvo::Platform platform = real.platform();
  tarvo::QtMainQueue mainQueue;
  tarvo::AppDelegate delegate(platform, mainQueue, defaultsTool);
  QString error;
  if (!delegate.loadInterface(&error)) {
    std::fprintf(stderr, "bench-window-run: %s\n", error.toLocal8Bit().constData());
    return exitUsage;
  }
  QWidget* window = delegate.window();
  QStackedWidget* pages = delegate.tabView();
  window->show();

  QElapsedTimer sincePress;
  qint64 sheetAt = -1, stopAt = -1, lastTick = -1, longestGap = 0;
  const auto finish = [&](int status) {
    if (responsiveness) {
      std::fprintf(stderr, "bench-window-run: longest-gap-ms %lld sheet-ms %lld\n",
                   static_cast<long long>(longestGap), static_cast<long long>(sheetAt));
    }
    if (stopAt >= 0) {
      std::fprintf(stderr, "bench-window-run: stop-ms %lld\n",
                   static_cast<long long>(sincePress.elapsed() - stopAt));
    }
    QCoreApplication::exit(status);
  };

  // The finished page ends the loop as soon as it is shown; a message box is
  // looked for a few times a second (it only matters when the run fails, or
  // is the stopped alert after a stop).
  QObject::connect(pages, &QStackedWidget::currentChanged, &application, [&](int index) {
    if (index == finishedPage) finish(exitFinished);
  });
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, &application, [&] {
    if (QMessageBox* box = visibleMessageBox(window)) {
      if (stopAt >= 0 && !delegate.busy()) return finish(exitFinished);
      reportMessageBox(*box);
      finish(exitMessageBox);
    }
  });
  watch.start(50);
  // The event loop's pulse, and the sheet and the stop.
  QTimer pulse;
  QObject::connect(&pulse, &QTimer::timeout, &application, [&] {
    const qint64 now = sincePress.elapsed();
    if (lastTick >= 0) longestGap = std::max(longestGap, now - lastTick);
    lastTick = now;
    tarvo::ProgressSheet* sheet = delegate.progressSheet();
    if (sheetAt < 0 && sheet != nullptr && sheet->isVisible()) sheetAt = now;
    if (stopAfterMs >= 0 && stopAt < 0 && sheetAt >= 0 && now - sheetAt >= stopAfterMs) {
      if (auto* stop = sheet->findChild<QPushButton*>(QStringLiteral("progressStopButton"))) {
        stopAt = sincePress.elapsed();
        stop->click();
      }
    }
  });
  // Only where it is measured: the whole run's time is the window's alone,
  // without a timer that wakes its event loop a hundred times a second.
  if (responsiveness || stopAfterMs >= 0) pulse.start(10);
  QTimer::singleShot(std::chrono::seconds(timeoutSeconds), &application, [timeoutSeconds] {
    std::fprintf(stderr, "bench-window-run: no finished page after %ld seconds\n", timeoutSeconds);
    QCoreApplication::exit(exitTimeout);
  });

  sincePress.start();
  delegate.migrate();
  return QApplication::exec();
}
