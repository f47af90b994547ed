#include "app/localized.h"

#include <QCoreApplication>
#include <QTranslator>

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

bool installTranslation(QCoreApplication& application, QTranslator& translator,
                        const QLocale& locale) {
  if (!translator.load(locale, translationsPrefix, translationsSeparator, translationsFolder)) {
    return false;
  }
  return application.installTranslator(&translator);
}

}  // namespace tarvo
