// bench-window-run [--timeout-seconds N]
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
// Exit status 0 when the finished page is shown; 1 when a message box comes
// up on the window instead (a failure, or a question that an unattended
// timing cannot answer), with its texts on standard error; 2 for a usage
// error or an interface that does not load; 3 when neither happens within
// the timeout (default an hour).
#include <QApplication>
#include <QMessageBox>
#include <QStackedWidget>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/app_delegate.h"
#include "app/qt_main_queue.h"
#include "migration/migration_run.h"
#include "platform/platform.h"

namespace {

constexpr std::string_view usage = "usage: bench-window-run [--timeout-seconds N]\n";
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
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--timeout-seconds" && i + 1 < argc) {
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
  tarvo::AppDelegate delegate(platform, mainQueue, tarvo::standardDefaultsToolURL());
  QString error;
  if (!delegate.loadInterface(&error)) {
    std::fprintf(stderr, "bench-window-run: %s\n", error.toLocal8Bit().constData());
    return exitUsage;
  }
  QWidget* window = delegate.window();
  QStackedWidget* pages = delegate.tabView();
  window->show();

  // The finished page ends the loop as soon as it is shown; a message box is
  // looked for a few times a second (it only matters when the run fails).
  QObject::connect(pages, &QStackedWidget::currentChanged, &application, [](int index) {
    if (index == finishedPage) QCoreApplication::exit(exitFinished);
  });
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, &application, [window] {
    if (QMessageBox* box = visibleMessageBox(window)) {
      reportMessageBox(*box);
      QCoreApplication::exit(exitMessageBox);
    }
  });
  watch.start(50);
  QTimer::singleShot(std::chrono::seconds(timeoutSeconds), &application, [timeoutSeconds] {
    std::fprintf(stderr, "bench-window-run: no finished page after %ld seconds\n", timeoutSeconds);
    QCoreApplication::exit(exitTimeout);
  });

  delegate.migrate();
  // The run may have finished within the press (the steps run on the main
  // thread until the target has to be waited for).
  if (pages->currentIndex() == finishedPage) return exitFinished;
  if (QMessageBox* box = visibleMessageBox(window)) {
    // A sheet is shown with open(): it may only become visible once the loop
    // runs, so this check is repeated by the timer.
    reportMessageBox(*box);
    return exitMessageBox;
  }
  return QApplication::exec();
}
