// The installed documentation says what the programs do: the manual page of
// tarvo-migrate lists the options (with their values) and the exit statuses
// of its --help text and the catalogue's bundle identifiers in order; the bash
// completion offers the same options and identifiers; the package's changelog
// and the AppStream metainfo name the project's version.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/options.h"
#include "discovery/catalogue.h"

namespace tarvo::testing {
namespace {

std::string packagingFile(const std::string& name) {
  std::ifstream in(std::string(TARVO_SOURCE_DIR) + "/packaging/" + name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// The roff source with its escaped minus signs as plain hyphens.
std::string unescaped(std::string text) {
  for (std::size_t at; (at = text.find("\\-")) != std::string::npos;) text.replace(at, 2, "-");
  return text;
}

// The lines of a manual page section, from ".SH NAME" to the next ".SH".
std::vector<std::string> manSection(const std::string& page, const std::string& name) {
  std::vector<std::string> section;
  bool inside = false;
  for (const std::string& line : lines(page)) {
    if (line.starts_with(".SH ")) {
      inside = line == ".SH " + name;
      continue;
    }
    if (inside) section.push_back(unescaped(line));
  }
  return section;
}

// Each option with its value's name ("" for a flag).
using OptionTable = std::map<std::string, std::string>;

// The option lines of the usage text: "  --name VALUE  what it does", or
// "  -x, --name ..." for an option with a short form too.
OptionTable helpOptions() {
  OptionTable options;
  const std::regex option(R"(^  (?:-[a-z], )?(--[a-z-]+)(?: ([A-Z_]+))?(?:  |$))");
  for (const std::string& line : lines(usageText())) {
    std::smatch m;
    if (std::regex_search(line, m, option)) options[m[1]] = m[2];
  }
  return options;
}

// The tags of the page's OPTIONS list: ".B --name" or ".BI --name " VALUE"",
// or ".B -x, --name" for an option with a short form too.
OptionTable manOptions(const std::string& page) {
  OptionTable options;
  const std::regex tag(R"re(^\.BI? (?:-[a-z], )?(--[a-z-]+)(?: " ([A-Z_]+)")?$)re");
  const auto section = manSection(page, "OPTIONS");
  for (std::size_t i = 0; i + 1 < section.size(); ++i) {
    std::smatch m;
    if (section[i] == ".TP" && std::regex_match(section[i + 1], m, tag)) options[m[1]] = m[2];
  }
  return options;
}

// The shell words of `name="..."` in the completion script.
std::vector<std::string> completionList(const std::string& script, const std::string& name) {
  const auto start = script.find(name + "=\"");
  if (start == std::string::npos) return {};
  const auto from = start + name.size() + 2;
  std::istringstream words(script.substr(from, script.find('"', from) - from));
  std::vector<std::string> result;
  for (std::string word; words >> word;) result.push_back(word);
  return result;
}

TEST(ManualPage, ListsTheOptionsAndExitStatusesOfHelp) {
  const std::string page = packagingFile("tarvo-migrate.1");
  const OptionTable help = helpOptions();
  ASSERT_GE(help.size(), 10u) << usageText();
  EXPECT_EQ(manOptions(page), help);

  // "Exit status: 0 success, 1 a migration step failed, ..." in --help; one
  // ".TP" / ".B N" entry each on the page.
  std::set<std::string> helpStatuses, manStatuses;
  const std::string& usage = usageText();
  const std::string statusText = usage.substr(usage.find("Exit status:"));
  const std::regex status(R"((?:^|, |\n|: )([0-9]+) )");
  for (std::sregex_iterator it(statusText.begin(), statusText.end(), status), end; it != end;
       ++it) {
    helpStatuses.insert((*it)[1]);
  }
  const auto section = manSection(page, "EXIT STATUS");
  for (std::size_t i = 0; i + 1 < section.size(); ++i) {
    if (section[i] == ".TP" && section[i + 1].starts_with(".B ")) {
      manStatuses.insert(section[i + 1].substr(3));
    }
  }
  EXPECT_EQ(helpStatuses,
            (std::set<std::string>{"0", "1", "2", "3", "4", "5", "129", "130", "143"}))
      << usage;
  EXPECT_EQ(manStatuses, helpStatuses);
}

TEST(ManualPage, ListsTheCatalogueInItsOrder) {
  // The section holds two no-fill blocks: the sources, then the targets.
  std::vector<std::vector<std::string>> blocks;
  bool inBlock = false;
  for (const std::string& line :
       manSection(packagingFile("tarvo-migrate.1"), "BUNDLE IDENTIFIERS")) {
    if (line == ".nf") {
      blocks.emplace_back();
      inBlock = true;
    } else if (line == ".fi") {
      inBlock = false;
    } else if (inBlock) {
      blocks.back().push_back(line);
    }
  }
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0], sourceBundleIDs());
  EXPECT_EQ(blocks[1], targetBundleIDs());
}

TEST(BashCompletion, OffersTheOptionsOfHelpAndTheCatalogue) {
  const std::string script = packagingFile("tarvo-migrate.bash-completion");
  std::set<std::string> helpNames;
  for (const auto& [name, value] : helpOptions()) helpNames.insert(name);
  const auto offered = completionList(script, "_tarvo_migrate_options");
  EXPECT_EQ(std::set<std::string>(offered.begin(), offered.end()), helpNames);
  EXPECT_EQ(offered.size(), helpNames.size()) << "an option offered twice";
  EXPECT_EQ(completionList(script, "_tarvo_migrate_sources"), sourceBundleIDs());
  EXPECT_EQ(completionList(script, "_tarvo_migrate_targets"), targetBundleIDs());

  // Every option that takes a value has its own case: the identifiers, or
  // nothing for a number.
  for (const auto& [name, value] : helpOptions()) {
    if (!value.empty()) {
      EXPECT_NE(script.find("    " + name + ")"), std::string::npos) << name;
    }
  }
}

TEST(PackageVersion, IsTheNewestEntryOfTheChangelogAndTheMetainfo) {
  const std::string version = TARVO_VERSION;
  const std::string changelog = packagingFile("changelog");
  EXPECT_TRUE(changelog.starts_with("tarvo-migration-assistant (" + version + ") "))
      << "write a changelog entry for " << version;
  const std::string metainfo = packagingFile("com.brevan.TarvoMigrationAssistant.metainfo.xml");
  const auto release = metainfo.find("<release ");
  ASSERT_NE(release, std::string::npos);
  EXPECT_EQ(metainfo.find("<release version=\"" + version + "\""), release)
      << "add a release entry for " << version << " to the metainfo";
}

}  // namespace
}  // namespace tarvo::testing
