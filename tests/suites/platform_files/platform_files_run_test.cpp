// Files as the platform's own writer makes them, through the built
// tarvo-migrate: indexes and preferences holding what only the platform's
// reader takes (raw controls and carriage returns, NUL, lone surrogates,
// repeated keys, fractions of a second, UIDs), merged and verified, and a
// second run that adds nothing. Files no memory could hold fail cleanly.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "plist/plist.h"
#include "tests/support/tarvo_migrate_child.h"
#include "tests/support/test_home.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::AppSpec;
using testing::CliResult;
using testing::runTarvoMigrate;
using testing::TestHome;

constexpr const char* sourceID = "com.quendale.Dravik";
constexpr const char* targetID = "com.brevan.TarvoPDFPro";

// Inserts `elements` without escaping, so raw controls, character references and repeated keys
// reach the reader just as the test spells them. An empty string gives an empty array.
std::string xmlList(std::string_view elements) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<array>" +
         std::string(elements) + "</array>\n</plist>\n";
}

// Gives a braced list an explicit array type, so that plist::Value(listOf({"kept"})) is plainly an
// array holding one string.
plist::Array listOf(std::initializer_list<plist::Value> values) { return plist::Array(values); }

// GoogleTest builds a new fixture for each test, so each has its own home with the source and
// target applications installed. Within a test, everything passes from one run to the next through
// the files in that home.
class PlatformFilesRunTest : public ::testing::Test {
 protected:
  PlatformFilesRunTest() {
    fs::create_directories(home_.home() / "tmp");
    home_.installApp(testing::appSpec(sourceID));
    home_.installApp(testing::appSpec(targetID, "Tarvo PDF Pro"));
    TestHome::writeFile(home_.sourceLocalLibrary(sourceID) / "Report.pdf", "%PDF report");
  }

  // Without arguments this is a plain migration. It returns the exit status and both output
  // streams, which the tests check separately.
  CliResult run(const std::vector<std::string>& args = {}) {
    return runTarvoMigrate(home_.home(), args);
  }

  fs::path sourceManifest() const {
    return home_.sourceLocalLibrary(sourceID) / "libraryManifest.plist";
  }
  fs::path targetManifest() const {
    return home_.targetLocalLibrary(targetID) / "libraryManifest.plist";
  }

  // Gives nothing when the text does not parse. An empty optional never equals a value, so
  // comparing the result with an expected value also fails for a malformed file. The format it was
  // read from is not reported.
  static std::optional<plist::Value> load(const fs::path& file) {
    Result<plist::Parsed> parsed = plist::parse(TestHome::readFile(file));
    if (!parsed) return std::nullopt;
    return parsed->root;
  }

  TestHome home_;
};

// `target` and `source` are the complete bytes of the two index files, in either format, while
// `merged` is compared as a value.
struct ManifestCase {
  const char* name;
  std::string target;
  std::string source;
  plist::Array merged;  // the target's entries after the run
};

// The cases share one home, but each overwrites both indexes before its first run, so no entries
// carry over from the case before.
TEST_F(PlatformFilesRunTest, IndexesAsThePlatformWritesThemAreMergedAndARerunAddsNothing) {
  const std::string binaryKept = plist::writeBinary(plist::Value(listOf({"kept"})));
  plist::Dictionary withFraction;
  // Half a second before the reference time tells rounding down from cutting off: the merged index
  // is expected to hold -1, where dropping the fraction would give 0.
  withFraction.set("added", plist::Date{-0.5});
  plist::Dictionary repeated;
  // The source text gives "n" twice, first "1" and then "2"; the later value is the one expected
  // to survive.
  repeated.set("n", "2");
  // The carriage return case expects "a\r\nb\rc" unchanged, although an ordinary XML parser would
  // turn each line ending into a single line feed. The zero-padded reference 65 is expected as
  // "A".
  const ManifestCase cases[] = {
      {"NUL in a binary string", binaryKept, plist::writeBinary(plist::Value(listOf({"a\0b"s}))),
       listOf({"kept", "a\0b"s})},
      {"fractions of a second and UIDs", xmlList(""),
       plist::writeBinary(plist::Value(listOf({plist::Date{1.75}, plist::Uid{7}, withFraction}))),
       listOf({plist::Date{1}, plist::Uid{7},
               [] {
                 plist::Dictionary d;
                 d.set("added", plist::Date{-1});
                 return d;
               }()})},
      {"control characters in both indexes", xmlList("<string>t\x0C</string>"),
       xmlList("<string>v\x0B\x0C</string>"), listOf({"t\x0C", "v\x0B\x0C"})},
      {"carriage returns in the target", xmlList("<string>a\r\nb\rc</string>"),
       xmlList("<string>new</string>"), listOf({"a\r\nb\rc", "new"})},
      {"a surrogate without its partner", binaryKept,
       plist::writeBinary(plist::Value(listOf({"x\xED\xA0\x80y"}))),
       listOf({"kept", "x\xED\xA0\x80y"})},
      {"a repeated key and a zero-padded reference", xmlList(""),
       xmlList("<dict><key>n</key><string>1</string><key>n</key><string>2</string></dict>"
               "<string>&#0000000000065;</string>"),
       listOf({repeated, "A"})},
  };
  for (const ManifestCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestHome::writeFile(targetManifest(), c.target);
    TestHome::writeFile(sourceManifest(), c.source);

    // A failed status ends the whole test here, since comparing the index after a failed run would
    // say nothing about the merge.
    const CliResult first = run({"--compare-contents"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err.find("NOTE: Couldn't load"), std::string::npos) << first.out;
    EXPECT_EQ(load(targetManifest()), plist::Value(c.merged));
    // Kept as bytes, not as a value, so the check after the second run also notices an index
    // rewritten with equal content but different text.
    const std::string written = TestHome::readFile(targetManifest());

    const CliResult again = run();
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(TestHome::readFile(targetManifest()), written) << "a rerun changed the index";
  }
}

TEST_F(PlatformFilesRunTest, AnEntryXmlCannotHoldFailsTheStepBeforeAnythingIsReplaced) {
  const std::string target = xmlList("<string>kept</string>");
  // NaN and infinity are not finite, but 3e11 is, so a check for finiteness alone would let the
  // last case through. INFINITY is a float, and the cast gives the list a single element type.
  for (double date : {std::nan(""), double(INFINITY), 3e11}) {
    SCOPED_TRACE(date);
    // Both indexes are written afresh for each date, so every pass starts from the same target
    // text that the last check compares with.
    TestHome::writeFile(targetManifest(), target);
    TestHome::writeFile(sourceManifest(),
                        plist::writeBinary(plist::Value(listOf({plist::Date{date}}))));
    const CliResult result = run();
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("ERROR: Couldn't save target plist for library at " +
                              targetManifest().string()),
              std::string::npos)
        << result.out;
    // The error goes to standard output and its cause to standard error. The cause counts entries
    // from 1, so the only entry of the source is entry 1.
    EXPECT_NE(result.err.find("Cause: entry 1 of " + sourceManifest().string() +
                              " holds a date that the XML format cannot hold"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(TestHome::readFile(targetManifest()), target);
  }
}

// Unlike the index merge, which brings dates to whole seconds, the copied preferences must keep
// 12.625 as it is. That number is exact in binary, so comparing for equality is sound.
TEST_F(PlatformFilesRunTest, PreferencesKeepEveryValueThePlatformWrote) {
  plist::Dictionary preferences;
  preferences.set("lone", "\xED\xB0\x80 after a low surrogate");
  preferences.set("lines", "a\r\nb\rc");
  preferences.set("nul", "x\0y"s);
  preferences.set("when", plist::Date{12.625});
  preferences.set("object", plist::Uid{3});
  TestHome::writeFile(home_.preferencesFile(sourceID),
                      plist::writeBinary(plist::Value(preferences)));
  const CliResult result = run();
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  const std::optional<plist::Value> copied = load(home_.preferencesFile(targetID));
  // The optional is tested first, so asDictionary() is called only when the copy was parsed.
  ASSERT_TRUE(copied && copied->asDictionary());
  // Goes through the source's entries only: each must be in the copy with an equal value, while
  // further keys in the copy are allowed.
  for (const plist::DictionaryEntry& entry : preferences) {
    const plist::Value* value = copied->asDictionary()->find(entry.key);
    ASSERT_NE(value, nullptr) << entry.key.view();
    EXPECT_EQ(*value, entry.value) << entry.key.view();
  }
}

// Sparse files of 64 GiB: nothing on disk, and nothing reserved for them.
TEST_F(PlatformFilesRunTest, HugeFilesAreRefusedWithoutEndingTheRun) {
  // The file has to exist before it can be resized, hence the empty write. The shift is done in
  // uintmax_t because 64 << 30 (68719476736) does not fit in a 32-bit int.
  const auto makeSparse = [](const fs::path& file) {
    TestHome::writeFile(file, "");
    fs::resize_file(file, std::uintmax_t{64} << 30);
  };
  // An application whose Info.plist is huge is not listed; the others are.
  AppSpec other;
  other.bundleID = "com.quendale.DravikPro";
  makeSparse(home_.installApp(other) / "Contents" / "Info.plist");
  // The sign-in file: read as signed out.
  makeSparse(home_.home() / "Library" / "Preferences" / "MobileMeAccounts.plist");
  const CliResult list = run({"--list"});
  EXPECT_EQ(list.status, 0) << list.err;
  // The source's identifier is also the start of the huge application's, so this search alone
  // could match either. Together with the next check, which rules out the longer one, it shows
  // that the source itself is listed.
  EXPECT_NE(list.out.find(sourceID), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("com.quendale.DravikPro"), std::string::npos) << list.out;

  // Done only after the listing, so the first run meets the huge Info.plist and sign-in file and
  // this one also meets a huge index. Here the run must fail with status 1 and a stated cause, not
  // be ended by running out of memory.
  makeSparse(sourceManifest());
  const CliResult huge = run({"--source", sourceID});
  EXPECT_EQ(huge.status, 1);
  EXPECT_NE(huge.out.find("Couldn't load source library plist at " + sourceManifest().string()),
            std::string::npos)
      << huge.out;
  EXPECT_NE(huge.err.find("Cause: File too large"), std::string::npos) << huge.err;
}

}  // namespace
}  // namespace tarvo
