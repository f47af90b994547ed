// tarvo-migration-assistant: the window.
//
// Makes the application, picks the translation table of the system locale,
// loads the window from the interface file and runs the event loop. It reads
// no configuration and takes no options of its own.
#include <QApplication>
#include <QByteArray>
#include <QIcon>
#include <QLocale>
#include <QTranslator>
#include <cstdio>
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
}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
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
    const std::string line = tarvo::formatted(cannotStartText, reason.constData());
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
  }
  delegate.window()->show();
  return QApplication::exec();
}
