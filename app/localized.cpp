#include "app/localized.h"

#include <QCoreApplication>
#include <QTranslator>
#include <algorithm>
#include <limits>

#include "base/byte_size.h"

namespace tarvo {

namespace {
constexpr QStringView placeholder = u"%@";
constexpr QLatin1StringView translationsFolder(":/i18n");
constexpr QLatin1StringView translationsPrefix("tarvo");
constexpr QLatin1StringView translationsSeparator("_");
}  // namespace

QString fromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString localized(const LocalizedText& text) {
  return QCoreApplication::translate(translationContext, text.key, text.comment);
}

QString replacingPlaceholder(QString format, const QString& argument) {
  // One plain replacement: chaining QString::arg or a second pass would treat
  // placeholders inside the argument as part of the format.
  const qsizetype at = format.indexOf(placeholder);
  if (at < 0) return format;
  return format.replace(at, placeholder.size(), argument);
}

QString localizedFormat(const LocalizedText& format, const QString& argument) {
  return replacingPlaceholder(localized(format), argument);
}

QString localizedCount(const LocalizedText& text, std::uintmax_t count) {
  // Qt's plural lookup takes an int; counts beyond it read as its largest.
  const int n = count > static_cast<std::uintmax_t>(std::numeric_limits<int>::max())
                    ? std::numeric_limits<int>::max()
                    : static_cast<int>(count);
  QString shown = QCoreApplication::translate(translationContext, text.key, text.comment, n);
  // Without a table (the C locale, or a language without one) the English
  // key is shown: its "(s)" then follows the count too. No table's text
  // holds "(s)".
  shown.replace(QLatin1String("(s)"), n == 1 ? QString() : QStringLiteral("s"));
  return shown;
}

QString sizeText(std::uintmax_t bytes, const QLocale& locale) {
  // The figure is chosen once, for both front ends; Qt gives it the words
  // and the separators of the locale ("3,1 ko"). Given the bytes the figure
  // stands for, its own choice of unit is the same ("1.0 MB" for 999,950
  // bytes, not "1,000.0 kB").
  const std::uintmax_t shown = shownBytes(shownSize(bytes));
  const auto largest = static_cast<std::uintmax_t>(std::numeric_limits<qint64>::max());
  return locale.formattedDataSize(static_cast<qint64>(std::min(shown, largest)), 1,
                                  QLocale::DataSizeSIFormat);
}

QString filesAndBytesText(std::size_t done, std::size_t total, std::uintmax_t copied,
                          std::uintmax_t toCopy) {
  const QLocale locale;
  // One substitution for all three, so that nothing in a value is read as a
  // placeholder.
  return localizedCount(filesProgressText, total)
      .arg(locale.toString(static_cast<qulonglong>(done)), sizeText(copied, locale),
           sizeText(toCopy, locale));
}

QString timeLeftText(std::chrono::seconds left) {
  const auto seconds = static_cast<std::uintmax_t>(std::max<std::int64_t>(left.count(), 1));
  if (seconds < 90) return localizedCount(secondsLeftText, seconds);
  if (seconds < 90 * 60) return localizedCount(minutesLeftText, (seconds + 30) / 60);
  return localizedCount(hoursLeftText, (seconds + 1800) / 3600);
}

bool installTranslation(QCoreApplication& application, QTranslator& translator,
                        const QLocale& locale) {
  if (!translator.load(locale, translationsPrefix, translationsSeparator, translationsFolder)) {
    return false;
  }
  return application.installTranslator(&translator);
}

}  // namespace tarvo
