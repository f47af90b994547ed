// The desktop entry and the AppStream metainfo name the assistant as its window
// does: their names are the window's title and their comment and summary the
// start page's heading, in English, German and French, from the window's own
// translation tables.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>
#include <QTranslator>
#include <QXmlStreamReader>
#include <map>

#include "app/localized.h"

namespace tarvo::testing {
namespace {

constexpr char appID[] = "com.brevan.TarvoMigrationAssistant";
// The start page's heading, from the interface file.
constexpr LocalizedText startHeadingText = {
    "Move your documents and settings from Dravik to Tarvo PDF Pro", "Start page heading"};

QString packagingPath(const QString& name) {
  return QString::fromUtf8(TARVO_SOURCE_DIR "/packaging/") + name;
}

// The keys of the [Desktop Entry] group, "Name[de]" and the like included.
std::map<QString, QString> desktopEntry() {
  std::map<QString, QString> keys;
  QFile file(packagingPath(QString::fromLatin1(appID) + QStringLiteral(".desktop")));
  if (!file.open(QIODevice::ReadOnly)) return keys;
  QTextStream in(&file);
  bool inGroup = false;
  while (!in.atEnd()) {
    const QString line = in.readLine();
    if (line.startsWith(u'[')) {
      inGroup = line == QStringLiteral("[Desktop Entry]");
    } else if (inGroup && line.contains(u'=') && !line.startsWith(u'#')) {
      const qsizetype eq = line.indexOf(u'=');
      keys[line.left(eq)] = line.mid(eq + 1);
    }
  }
  return keys;
}

// The component's own <name> and <summary> elements by language ("" for the
// untranslated one), as "name" / "summary" + "[lang]".
std::map<QString, QString> metainfoTexts() {
  std::map<QString, QString> texts;
  QFile file(packagingPath(QString::fromLatin1(appID) + QStringLiteral(".metainfo.xml")));
  if (!file.open(QIODevice::ReadOnly)) return texts;
  QXmlStreamReader xml(&file);
  int depth = 0;
  while (!xml.atEnd()) {
    const auto token = xml.readNext();
    if (token == QXmlStreamReader::EndElement) --depth;
    if (token != QXmlStreamReader::StartElement) continue;
    ++depth;
    const QString element = xml.name().toString();
    if (depth == 2 && (element == QStringLiteral("name") || element == QStringLiteral("summary"))) {
      const QString lang = xml.attributes().value(QStringLiteral("xml:lang")).toString();
      const QString key = lang.isEmpty() ? element : element + u'[' + lang + u']';
      texts[key] = xml.readElementText();
      --depth;  // readElementText consumed the end of the element
    }
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  return texts;
}

// The value under `key`, as UTF-8 for readable failures, or a note that it is
// missing.
std::string lookup(const std::map<QString, QString>& texts, const QString& key) {
  const auto it = texts.find(key);
  return it == texts.end() ? "(no " + key.toStdString() + ")" : it->second.toStdString();
}

TEST(DesktopEntryAndMetainfo, NameTheAssistantAsTheWindowDoesInEachLanguage) {
  const auto entry = desktopEntry();
  const auto metainfo = metainfoTexts();
  ASSERT_FALSE(entry.empty());
  ASSERT_FALSE(metainfo.empty());

  struct Case {
    const char* locale;
    const char* suffix;  // of the keys: "" is the untranslated entry
  };
  for (const Case& c : {Case{"en", ""}, Case{"de", "[de]"}, Case{"fr", "[fr]"}}) {
    QTranslator translator;
    ASSERT_TRUE(installTranslation(*QCoreApplication::instance(), translator,
                                   QLocale(QString::fromLatin1(c.locale))))
        << c.locale;
    const QString title = localized(windowTitleText);
    const QString heading = localized(startHeadingText);
    QCoreApplication::removeTranslator(&translator);

    const QString suffix = QString::fromLatin1(c.suffix);
    EXPECT_EQ(lookup(entry, QStringLiteral("Name") + suffix), title.toStdString());
    EXPECT_EQ(lookup(entry, QStringLiteral("Comment") + suffix), heading.toStdString());
    EXPECT_EQ(lookup(metainfo, QStringLiteral("name") + suffix), title.toStdString());
    EXPECT_EQ(lookup(metainfo, QStringLiteral("summary") + suffix), heading.toStdString());
  }
}

}  // namespace
}  // namespace tarvo::testing
