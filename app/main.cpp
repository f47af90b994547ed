// tarvo-migration-assistant: the window.
//
// Makes the application, picks the translation table of the system locale,
// loads the window from the interface file and runs the event loop. It reads
// no configuration. Of options it answers --help and --version itself and
// leaves the rest to Qt (-platform, -display...). Without a display to show
// the window on, it says so in one line on standard error and exits with 1,
// where Qt alone would abort.
#include <QApplication>
#include <QByteArray>
#include <QIcon>
#include <QLocale>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "app/app_delegate.h"
#include "app/localized.h"
#include "app/qt_main_queue.h"
#include "base/text.h"
#include "migration/migration_run.h"
#include "platform/platform.h"

namespace {
constexpr char applicationName[] = "Tarvo Migration Assistant";
constexpr char iconResource[] = ":/icons/tarvo-migration-assistant.png";
// The installed desktop entry's name (packaging/), so that a desktop that
// matches windows by it (Wayland) shows the window under its menu entry.
constexpr char desktopFileName[] = "com.brevan.TarvoMigrationAssistant";
// Why the window cannot be shown (base/text.h).
constexpr std::string_view cannotStartText = "tarvo-migration-assistant: {}\n";
constexpr std::string_view noDisplayText =
    "tarvo-migration-assistant: no display to show the window on (is DISPLAY or "
    "WAYLAND_DISPLAY set?); tarvo-migrate runs the migration without one\n";
constexpr std::string_view versionText = "tarvo-migration-assistant {}\n";
constexpr std::string_view usageText =
    "Usage: tarvo-migration-assistant [--help | --version]\n"
    "Moves your documents, stamps and preferences from Dravik to Tarvo PDF Pro, in a window.\n"
    "tarvo-migrate does the same without one (see tarvo-migrate --help).\n";
constexpr int noDisplayStatus = 1;

void put(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

// Until the application object stands, Qt's messages are those of finding a
// display: a fatal one means there is none, and is told in one line.
void startupMessages(QtMsgType type, const QMessageLogContext&, const QString&) {
  if (type != QtFatalMsg) return;
  put(stderr, noDisplayText);
  std::fflush(stderr);
  std::_Exit(noDisplayStatus);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      put(stdout, usageText);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      put(stdout, tarvo::formatted(versionText, TARVO_VERSION));
      return 0;
    }
  }

  const QtMessageHandler previous = qInstallMessageHandler(startupMessages);
  QApplication application(argc, argv);
  qInstallMessageHandler(previous);
  QApplication::setApplicationName(QString::fromLatin1(applicationName));
  QGuiApplication::setDesktopFileName(QString::fromLatin1(desktopFileName));
  QApplication::setWindowIcon(QIcon(QString::fromLatin1(iconResource)));

  QTranslator translator;
  // Without a table for the system's language the English texts are shown.
  static_cast<void>(tarvo::installTranslation(application, translator, QLocale::system()));

  tarvo::RealPlatform real;
  const tarvo::Platform platform = real.platform();
  tarvo::QtMainQueue mainQueue;
  tarvo::AppDelegate delegate(platform, mainQueue, tarvo::standardDefaultsToolURL());
  QString error;
  if (!delegate.loadInterface(&error)) {
    const QByteArray reason = error.toLocal8Bit();
    put(stderr, tarvo::formatted(cannotStartText, reason.constData()));
    return 1;
  }
  delegate.window()->show();
  return QApplication::exec();
}
