// The preferences step against the real preferences tool, tools that fail,
// and the OCR language filter.
#include "migration/preferences.h"

#include <sstream>

#include "base/text.h"
#include "discovery/catalogue.h"
#include "tests/migration/preferences_fixture.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using testing::integer;
using testing::ocrEntry;
using testing::PreferencesFixture;
using testing::TestHome;

const std::string source = "com.quendale.dravik.test";

// XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX: upper-case hexadecimal digits, version
// 4, variant Y in 8, 9, A, B.
bool isUUIDv4Text(std::string_view text) {
  // 36 characters are 32 digits and 4 hyphens. The size is checked first because positions 14 and
  // 19 are read directly at the end.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    // Unequal in both directions: a character other than a hyphen at 8, 13, 18 or 23 fails, and so
    // does a hyphen anywhere else.
    if (hyphen != (c == '-')) return false;
    if (!hyphen && !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  // Position 14 follows the hyphen at 13 and holds the version digit; position 19 follows the
  // hyphen at 18 and holds the variant digit.
  return text[14] == '4' && std::string_view("89AB").find(text[19]) != std::string_view::npos;
}

std::string proTarget() { return targetBundleIDs().front(); }
std::string basicTarget() { return basicTargetBundleIDs().front(); }

// One dictionary entry per number, in the order given, so the result can also serve as the
// expected value. The string and the real beside the list let a comparison of whole dictionaries
// show that unrelated keys and their types survive the trip through the tool.
plist::Dictionary preferencesWithLanguages(const std::vector<int>& languages) {
  plist::Array list;
  for (int l : languages) list.push_back(ocrEntry(integer(l)));
  plist::Dictionary d;
  d.set("ocrLanguages", std::move(list));
  d.set("licenceKey", "ABCD-1234");
  d.set("zoom", plist::Real{1.5});
  return d;
}

class CopyDefaultsTest : public PreferencesFixture {
 protected:
  // Installed targets have their container, so their domain lives in it.
  CopyDefaultsTest() {
    // Only the container folders are made, not the preferences files, so readDomain gives nullopt
    // for a target until something has been imported into it.
    for (const auto& id : {proTarget(), basicTarget()}) {
      fs::create_directories(home.home() / "Library" / "Containers" / id);
    }
  }
};

TEST_F(CopyDefaultsTest, ProTargetReceivesThePreferencesUnchanged) {
  const plist::Dictionary prefs = preferencesWithLanguages({118, 119, 122, 123});
  writeDomain(source, prefs);
  // The premise of this test and the next: the filter depends on the kind of target, so the two
  // IDs must fall on different sides of isBasicTarget.
  ASSERT_TRUE(isBasicTarget(basicTarget()));
  ASSERT_FALSE(isBasicTarget(proTarget()));

  EXPECT_TRUE(copyDefaults(platform, testing::realDefaultsTool, source, proTarget()));
  // 119 and 122 are still in the list here, while the same source loses them on its way to the
  // basic target.
  EXPECT_EQ(readDomain(proTarget()), plist::Value(prefs));
  EXPECT_EQ(log.text(), "");
}

TEST_F(CopyDefaultsTest, BasicTargetLosesTheOCRLanguagesItLacks) {
  writeDomain(source, preferencesWithLanguages({118, 119, 122, 123}));
  // Keys the target already has and the file lacks stay.
  plist::Dictionary own;
  own.set("targetOnly", true);
  writeDomain(basicTarget(), own);

  EXPECT_TRUE(copyDefaults(platform, testing::realDefaultsTool, source, basicTarget()));
  // Of 118, 119, 122 and 123 the middle two go. The neighbours 118 and 123 pin both ends of the
  // removed range.
  plist::Dictionary expected = preferencesWithLanguages({118, 123});
  // The import merges into the domain instead of replacing it, so the target's own key is found
  // beside the imported ones.
  expected.set("targetOnly", true);
  EXPECT_EQ(readDomain(basicTarget()), plist::Value(expected));
  EXPECT_EQ(log.text(), "");
}

TEST_F(CopyDefaultsTest, EmptyPreferencesAreStillImported) {
  writeDomain(source, plist::Dictionary());
  EXPECT_TRUE(copyDefaults(platform, testing::realDefaultsTool, source, basicTarget()));
  // A skipped import would leave no file, and readDomain would give nullopt instead of an empty
  // dictionary.
  EXPECT_EQ(readDomain(basicTarget()), plist::Value(plist::Dictionary()));
}

TEST_F(CopyDefaultsTest, ANonDictionaryRootGoesToTheImportAsExported) {
  const std::string exported = TestHome::xmlStringArray({"one", "two"});
  TestHome::writeFile(home.home() / "array.xml", exported);
  // On export the script hands over the prepared array as the exported file; on any other verb it
  // keeps a copy of the file it is given. The record therefore holds exactly the bytes the import
  // saw.
  const fs::path tool = writeTool("array-tool", "if [ \"$1\" = export ]; then cp '" +
                                                    (home.home() / "array.xml").string() +
                                                    "' \"$3\"; else cp \"$3\" '@RECORD@'; fi\n");
  EXPECT_TRUE(copyDefaults(platform, tool, source, basicTarget()));
  // Compared as text, not as parsed values: a root that is not a dictionary must pass through byte
  // for byte, even for a basic target, where a dictionary's languages would be filtered.
  EXPECT_EQ(record(), exported);
}

TEST_F(CopyDefaultsTest, EachCallUsesANewPrivateFileInAPrivateFolderOfItsOwn) {
  // Exports with a mode open to others; the file the import sees is the
  // step's rewrite, readable by the user alone.
  const fs::path tool = writeTool("recording-tool",
                                  "echo \"$1 $3\" >> '@RECORD@'\n"
                                  "'@REAL@' \"$@\" || exit $?\n"
                                  "if [ \"$1\" = export ]; then chmod 644 \"$3\";"
                                  " else stat -c 'mode %a' \"$3\" >> '@RECORD@'; fi\n");
  writeDomain(source, preferencesWithLanguages({119}));
  // Both calls have the same source and target, so a difference in the file names can only come
  // from the call itself. The record is appended to, so the rows of both calls end up in one file.
  ASSERT_TRUE(copyDefaults(platform, tool, source, proTarget()));
  ASSERT_TRUE(copyDefaults(platform, tool, source, proTarget()));

  std::istringstream lines(record());
  std::vector<std::string> rows;
  for (std::string row; std::getline(lines, row);) rows.push_back(row);
  // Three rows a call: the export with its path, the import with its path, and the mode after the
  // import. The second call's rows are 3, 4 and 5.
  ASSERT_EQ(rows.size(), 6u) << record();
  std::vector<std::string> names;
  for (std::size_t call = 0; call < 2; ++call) {
    const std::string& exportRow = rows[call * 3];
    const std::string& importRow = rows[call * 3 + 1];
    ASSERT_EQ(exportRow.rfind("export ", 0), 0u) << exportRow;
    ASSERT_EQ(importRow.rfind("import ", 0), 0u) << importRow;
    // "export " and "import " are both 7 characters long, so the same offset leaves the bare path
    // in either row.
    const fs::path file = exportRow.substr(7);
    EXPECT_EQ(importRow.substr(7), file.string());
    // In a private folder of the call's own, made in the temporary folder
    // and gone again afterwards.
    EXPECT_EQ(file.parent_path().parent_path(), temporaryFolder());
    EXPECT_TRUE(file.parent_path().filename().string().starts_with("tarvo-migration-")) << file;
    EXPECT_FALSE(fs::exists(file.parent_path())) << file;
    const std::string fileName = file.filename().string();
    // 42 is the 36 characters of the UUID and the 6 of ".plist".
    EXPECT_TRUE(fileName.size() == 42 && fileName.ends_with(".plist") &&
                isUUIDv4Text(std::string_view(fileName).substr(0, 36)))
        << file;
    EXPECT_EQ(rows[call * 3 + 2], "mode 600");
    names.push_back(file.filename().string());
  }
  EXPECT_NE(names[0], names[1]);
}

// One way for the tool to go wrong and what must be seen of it. The name in `what` also becomes
// the end of the test's name, so it must be unique and made of letters, digits or underscores.
struct FailingToolCase {
  const char* what;
  std::string script;             // empty: the tool does not exist
  std::string expectedLogPrefix;  // empty: nothing logged
  // Whether the tool is reached with the import verb at all, read from the record and not from the
  // result, which is false in every case.
  bool importRuns;
  friend void PrintTo(const FailingToolCase& c, std::ostream* out) { *out << c.what; }
};

class CopyDefaultsFailureTest : public PreferencesFixture,
                                public ::testing::WithParamInterface<FailingToolCase> {};

TEST_P(CopyDefaultsFailureTest, ReturnsFalseWithItsLine) {
  const FailingToolCase& c = GetParam();
  writeDomain(source, preferencesWithLanguages({118}));
  // Each script first records its verb, so even a run that then fails or kills itself leaves a
  // trace. The missing tool is a path where nothing is written.
  const fs::path tool = c.script.empty()
                            ? home.home() / "tools" / "missing-tool"
                            : writeTool("tool", "echo \"$1\" >> '@RECORD@'\n" + c.script);

  EXPECT_FALSE(copyDefaults(platform, tool, source, basicTarget()));
  const std::vector<std::string> lines = log.lines();
  if (c.expectedLogPrefix.empty()) {
    EXPECT_EQ(log.text(), "");
  } else {
    // The first line break must be the last character, which rules out a second line. An empty log
    // passes this comparison, as both sides are then npos, and is caught by the prefix check that
    // follows.
    ASSERT_EQ(log.text().find('\n'), log.text().size() - 1) << "one line: " << log.text();
    EXPECT_EQ(log.text().rfind(c.expectedLogPrefix, 0), 0u) << log.text();
  }
  EXPECT_EQ(record().find("import") != std::string::npos, c.importRuns) << record();
  // The test writes no domain for the target, so without an import there must be none. The failing
  // import is left out of this check.
  if (!c.importRuns) {
    EXPECT_FALSE(readDomain(basicTarget()).has_value());
  }
}

// Expected when the export ran but ended badly, by a non-zero status or a signal. The exception
// text is expected when the tool could not start or left no readable file.
const std::string exportLine(exportFailedText);
// The text ends with the error's description.
const std::string exceptionLine = formatted(copyDefaultsExceptionText, "");

// A status of 3 is reported as a failed export although a partial file exists, so the status
// counts before the content. The closing "exit 0" lets a script succeed for the other verb, which
// shows that the step itself stopped before the import. In the last case the export is the real
// one and only the import fails, which returns false without a log line.
INSTANTIATE_TEST_SUITE_P(
    Tools, CopyDefaultsFailureTest,
    ::testing::Values(
        FailingToolCase{"missing", "", joined(exceptionLine, "Could not start "), false},
        FailingToolCase{"exportFails",
                        "[ \"$1\" = export ] && { echo partial > \"$3\"; exit 3; }\nexit 0\n",
                        exportLine, false},
        FailingToolCase{"exportKilled", "[ \"$1\" = export ] && kill -9 $$\nexit 0\n", exportLine,
                        false},
        FailingToolCase{"exportWritesNothing", "exit 0\n", exceptionLine, false},
        FailingToolCase{"exportWritesGarbage",
                        "[ \"$1\" = export ] && echo '<plist><dict><key>' > \"$3\"\nexit 0\n",
                        exceptionLine, false},
        FailingToolCase{"importFails", "[ \"$1\" = import ] && exit 1\nexec '@REAL@' \"$@\"\n", "",
                        true}),
    [](const auto& info) { return std::string(info.param.what); });

// The temporary folder cannot be had.
class NoTemporaryFolder : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  // Only this call fails; the others are forwarded to the real file system.
  Result<std::unique_ptr<PrivateFolder>> makePrivateFolder() override {
    return Error{"The temporary folder /tmp can be changed by other users", 0};
  }
};

TEST_F(CopyDefaultsTest, ATemporaryFolderErrorIsReported) {
  writeDomain(source, preferencesWithLanguages({118}));
  NoTemporaryFolder failing(files);
  // The same services as the fixture's apart from the file system, so the message can still be
  // read from the fixture's log.
  Platform withoutTemporary{failing, platform.workspace, processes, log, platform.accounts};
  EXPECT_FALSE(copyDefaults(withoutTemporary, testing::realDefaultsTool, source, proTarget()));
  EXPECT_EQ(log.lines().front(),
            exceptionLine + "The temporary folder /tmp can be changed by other users");
  // The tool is the real one and would have worked, so the missing domain shows that the step gave
  // up before importing.
  EXPECT_FALSE(readDomain(proTarget()).has_value());
}

TEST(NewUUIDString, IsARandomVersion4UUIDInUpperCase) {
  Result<std::string> a = newUUIDString();
  Result<std::string> b = newUUIDString();
  // Both results are dereferenced below, which needs them to hold a value.
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_TRUE(isUUIDv4Text(*a)) << *a;
  EXPECT_FALSE(isUUIDv4Text("00000000-0000-0000-0000-000000000000"));
  EXPECT_NE(*a, *b);
}

TEST(FilterOCRLanguages, Table) {
  plist::Dictionary emptyEntry;
  plist::Dictionary noEnum;
  noEnum.set("name", "German");
  // 2^63 is 9223372036854775808, one more than the largest signed 64-bit integer. It checks that a
  // number with no signed form is compared without trouble and kept.
  const auto big = plist::Integer::fromUnsigned(std::uint64_t{1} << 63);

  struct Case {
    const char* what;
    std::optional<plist::Value> languages;  // none: no "ocrLanguages" key
    std::optional<plist::Value> expected;   // none: as the input
  };
  // The removed numbers are 119 to 122, also when stored as a real with no fraction, such as
  // 119.0. A fraction, a minus sign, a string, a boolean or a missing "languageEnum" keeps the
  // entry. A single entry that is not a dictionary leaves the whole list alone, even the 119
  // beside it.
  const std::vector<Case> cases = {
      {"no list", std::nullopt, std::nullopt},
      {"empty list stays empty", plist::Array{}, std::nullopt},
      {"not a list", plist::Value("119"), std::nullopt},
      {"a string among the entries", plist::Array{ocrEntry(integer(119)), plist::Value("French")},
       std::nullopt},
      {"integers",
       plist::Array{ocrEntry(integer(118)), ocrEntry(integer(119)), ocrEntry(integer(120)),
                    ocrEntry(integer(121)), ocrEntry(integer(122)), ocrEntry(integer(123))},
       plist::Array{ocrEntry(integer(118)), ocrEntry(integer(123))}},
      {"other values stay, in order",
       plist::Array{ocrEntry(plist::Real{119.0}), ocrEntry(plist::Real{119.5}),
                    ocrEntry(integer(-119)), ocrEntry(plist::Value("119")), ocrEntry(true),
                    plist::Value(noEnum), ocrEntry(big), plist::Value(emptyEntry),
                    ocrEntry(plist::Real{122.0}), ocrEntry(integer(0))},
       plist::Array{ocrEntry(plist::Real{119.5}), ocrEntry(integer(-119)),
                    ocrEntry(plist::Value("119")), ocrEntry(true), plist::Value(noEnum),
                    ocrEntry(big), plist::Value(emptyEntry), ocrEntry(integer(0))}},
  };
  for (const Case& c : cases) {
    plist::Dictionary input;
    // A removable number under another key: the filter may look only into "ocrLanguages".
    input.set("other", integer(119));
    if (c.languages) input.set("ocrLanguages", *c.languages);
    // Starting from the input means that a case without an expected list demands an unchanged
    // dictionary, including no new "ocrLanguages" key where there was none.
    plist::Dictionary expected = input;
    if (c.expected) expected.set("ocrLanguages", *c.expected);
    EXPECT_EQ(plist::Value(filterOCRLanguages(input)), plist::Value(expected)) << c.what;
  }
  EXPECT_TRUE(filterOCRLanguages(plist::Dictionary()).empty());
}

}  // namespace
}  // namespace tarvo
