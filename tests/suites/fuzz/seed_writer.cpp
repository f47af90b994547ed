// Writes the seed corpora of the fuzz targets: every kind of value, in both
// formats, and texts as the platform writes them, for plist_parse; pairs of
// index arrays for plist_merge and migration_report.
//   fuzz_seed_writer CORPUS_FOLDER   (writes
//   CORPUS_FOLDER/{plist_parse,plist_merge,migration_report}/*)
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "plist/plist.h"

using namespace tarvo::plist;
using namespace std::string_literals;

namespace {

// Takes the vector by value, so the loop can move each key and value out of it instead of copying.
// Entries are set in the order listed, which lets a caller build the same dictionary with its keys
// in another order, as the "stamps" pair does.
Dictionary dict(std::vector<std::pair<std::string, Value>> entries) {
  Dictionary d;
  for (auto& [k, v] : entries) d.set(std::move(k), std::move(v));
  return d;
}

// Builds from the inside out: the innermost value is the integer `depth`, and each pass wraps what
// exists so far, in an array when i is even and in a dictionary under "k" when it is odd.
// nested(2) is therefore a dictionary whose "k" holds the array [2], and nested(12) also has a
// dictionary outermost. A depth of 0 gives the bare integer.
Value nested(int depth) {
  Value v = Integer::fromSigned(depth);
  for (int i = 0; i < depth; ++i)
    v = i % 2 == 0 ? Value(Array{std::move(v)}) : Value(dict({{"k", std::move(v)}}));
  return v;
}

// An index entry that mixes strings, an integer, a date, a boolean and an array. The name also
// makes the path ("Report" gives "Library/Report.pdf"), and `starred` is true for an even size, so
// sizes 1 and 2 give entries that differ in that field too.
Value libraryEntry(const std::string& name, std::int64_t size) {
  return dict({{"name", name},
               {"path", "Library/" + name + ".pdf"},
               {"size", Integer::fromSigned(size)},
               {"added", Date{6.0e8}},
               {"starred", size % 2 == 0},
               {"tags", Array{"work", "2024"}}});
}

// The names become file names in one folder, so each must be unique and must not start like the
// "raw_" names of rawTexts(); otherwise a later seed would replace an earlier one.
std::vector<std::pair<std::string, Value>> values() {
  const double inf = std::numeric_limits<double>::infinity();
  // Some literals are shaped by C++ rules. "before\0after" needs its length of 12 (6 + 1 + 5), as
  // a plain literal would end at the NUL. The "b" after \x80 is a literal of its own, or the hex
  // escape would swallow it. The integer widths need 1, 2, 4 and 8 bytes; data of 1, 2 and 3 bytes
  // covers each base64 padding. In `dict_keys`, the fullwidth key sorts before the astral one by
  // UTF-8 bytes but after it by UTF-16 units, where the astral key starts with D83D.
  return {
      {"string_empty", ""},
      {"string_ascii", "Hello, world"},
      {"string_unicode", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x93\x84"},
      {"string_markup", "<a href=\"x\">&amp; 'q'</a> ]]>"},
      {"string_controls", "tab\there\nline\rcr\x01\x1F\x7F"},
      {"string_nul", std::string("before\0after", 12)},
      {"string_pasted_controls", "vertical\x0Btab, form\x0C feed, crlf\r\n"},
      {"string_lone_surrogates", Array{"\xED\xA0\x80",
                                       "a\xED\xB0\x80"
                                       "b",
                                       "\xED\xB0\x80\xED\xA0\x80"}},
      {"string_spaces", "  padded  "},
      {"integer_zero", Integer::fromSigned(0)},
      {"integer_negative", Integer::fromSigned(-42)},
      {"integer_min", Integer::fromSigned(std::numeric_limits<std::int64_t>::min())},
      {"integer_max_signed", Integer::fromSigned(std::numeric_limits<std::int64_t>::max())},
      {"integer_max_unsigned", Integer::fromUnsigned(std::numeric_limits<std::uint64_t>::max())},
      {"integer_widths", Array{Integer::fromSigned(255), Integer::fromSigned(65535),
                               Integer::fromSigned(70000), Integer::fromSigned(5000000000)}},
      {"real", Real{3.141592653589793}},
      {"real_unusual",
       Array{Real{-0.0}, Real{inf}, Real{-inf}, Real{std::numeric_limits<double>::quiet_NaN()},
             Real{5e-324}, Real{1.7976931348623157e308}}},
      {"booleans", Array{true, false}},
      {"date", Date{7.0e8}},
      {"date_fraction", Date{-1.5}},
      {"date_extremes", Array{Date{-63145526400.0}, Date{252423993599.0}}},
      {"date_out_of_range", Date{1e12}},
      {"data_empty", Data{""}},
      {"data_short", Array{Data{"a"}, Data{"ab"}, Data{"abc"}}},
      {"data_long", Data{std::string(200, '\xA5') + "end"}},
      {"uid", Uid{7}},
      {"uid_lookalike", Array{dict({{"CF$UID", Integer::fromSigned(5)}}),
                              dict({{"CF$UID", Integer::fromSigned(-5)}})}},
      {"date_fractions_shared", Array{Date{1.75}, Date{1.0}, Date{-0.25}}},
      {"uid_archive", dict({{"$objects", Array{"$null", dict({{"name", Uid{2}}}), "value"}},
                            {"$top", dict({{"root", Uid{1}}})},
                            {"$version", Integer::fromSigned(100000)}})},
      {"array_empty", Array{}},
      {"array_mixed", Array{"one", Integer::fromSigned(2), Real{3.5}, true, Date{0},
                            Data{"\x00\x01"}, Array{}, Dictionary{}}},
      {"array_long", Array(20, Value("same"))},
      {"dict_empty", Dictionary{}},
      {"dict_keys", dict({{"b", true},
                          {"a", "x"},
                          {"", "empty key"},
                          {"\xEF\xBC\xA1", "fullwidth"},
                          {"\xF0\x9F\x93\x84", "astral"},
                          {"k&<>", "markup"}})},
      {"nested", nested(12)},
      {"library_manifest", Array{libraryEntry("Report", 1024), libraryEntry("Invoice", 2048)}},
  };
}

// The sides are held as Value rather than Array so that "not_arrays" can put a dictionary on one
// of them; the merge fuzzer returns early on that input.
std::vector<std::pair<std::string, std::pair<Value, Value>>> mergePairs() {
  // Shared by several pairs, so that an entry on both sides is the very same value: "overlap"
  // merges [a, b] with [b, c] and should give a, b, c.
  Value a = libraryEntry("A", 1), b = libraryEntry("B", 2), c = libraryEntry("C", 3);
  // "duplicates" repeats values within each side as well as across them: x, x, y with y, z, z has
  // the union x, y, z. The s suffix on "nul\0" keeps the NUL in the string, which a plain literal
  // would lose.
  return {
      {"both_empty", {Array{}, Array{}}},
      {"target_empty", {Array{}, Array{a, b}}},
      {"source_empty", {Array{a, b}, Array{}}},
      {"overlap", {Array{a, b}, Array{b, c}}},
      {"same", {Array{a, b, c}, Array{a, b, c}}},
      {"duplicates", {Array{"x", "x", "y"}, Array{"y", "z", "z"}}},
      {"kinds_differ",
       {Array{Integer::fromSigned(1), Real{1.0}, true}, Array{true, Real{1.0}, "1"}}},
      {"reals",
       {Array{Real{0.0}, Real{std::numeric_limits<double>::quiet_NaN()}},
        Array{Real{-0.0}, Real{std::numeric_limits<double>::quiet_NaN()}}}},
      {"stamps",
       {Array{dict({{"name", "Approved"}, {"color", "green"}})},
        Array{dict({{"color", "green"}, {"name", "Approved"}}), dict({{"name", "Draft"}})}}},
      {"not_arrays", {dict({{"a", "b"}}), Array{"a"}}},
      // Equal once written as XML: one entry, and a rerun adds nothing.
      {"fractions", {Array{Date{1.0}}, Array{Date{1.5}, Date{1.25}}}},
      {"uid_forms", {Array{dict({{"CF$UID", Integer::fromSigned(1)}})}, Array{Uid{1}, Uid{2}}}},
      {"platform_strings", {Array{"cr\r", "nul\0"s}, Array{"\xED\xA0\x80", "vt\x0B", "cr\r"}}},
  };
}

// Replaces a file already there, so another run refreshes the corpus in place. The folder must
// exist, since opening a stream does not create it.
void put(const std::filesystem::path& file, const std::string& bytes) {
  // Binary mode keeps carriage returns and line feeds as they are, and writing a std::string
  // includes its NULs. The temporary stream is flushed and closed at the end of this statement.
  std::ofstream(file, std::ios::binary) << bytes;
}

// The XML text without its DOCTYPE line, which readers do not need; the
// fuzzer's dictionary has a DOCTYPE token of its own.
std::string xmlSeed(const Value& v) {
  std::string xml = writeXml(v);
  const std::size_t start = xml.find("<!DOCTYPE");
  // The + 1 takes the line's own newline too: with the DOCTYPE at 10 and the newline at 25, 16
  // characters go, 10 through 25.
  if (start != std::string::npos) xml.erase(start, xml.find('\n', start) + 1 - start);
  return xml;
}

// Makes the input layout that the merge fuzzer splits: the target's length in two bytes, high byte
// first, then both texts with nothing between them. A target of 300 bytes gets the prefix 0x01
// 0x2C (256 + 44). It must not exceed 65535 bytes, because higher bits of the length are masked
// off.
std::string prefixed(const std::string& target, const std::string& source) {
  std::string out;
  out.push_back(static_cast<char>((target.size() >> 8) & 0xFF));
  out.push_back(static_cast<char>(target.size() & 0xFF));
  return out + target + source;
}

// Texts as the platform's writer makes them, which no Value writes: a
// repeated key, raw controls and NUL, zero-padded and surrogate references.
std::vector<std::pair<std::string, std::string>> rawTexts() {
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
  const std::string tail = "\n</plist>\n";
  // The NUL is added as a one-character std::string, since a literal joined with + would stop
  // there. In `raw_references`, the padded 65 is "A", D83D with DE00 forms one surrogate pair, and
  // the DC00 after them stands alone.
  return {
      {"raw_repeated_key", head + "<dict><key>a</key><true/><key>a</key><false/></dict>" + tail},
      {"raw_controls",
       head + "<string>raw\x01\x0B\x0C\x1F\r\n" + std::string(1, '\0') + "end</string>" + tail},
      {"raw_references",
       head + "<string>&#0000000000065;&#0;&#xD83D;&#xDE00;&#xDC00;</string>" + tail},
      {"raw_uid_dict",
       head + "<array><dict><key>CF$UID</key><integer>9</integer></dict></array>" + tail},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seed_writer CORPUS_FOLDER\n");
    return 2;
  }
  const std::filesystem::path corpus = argv[1];
  std::filesystem::create_directories(corpus / "plist_parse");
  std::filesystem::create_directories(corpus / "plist_merge");
  // Each value is written in both formats, so the fuzzer starts with valid input for either
  // reader. The extension only keeps the two files apart; the target sees the bytes alone.
  for (const auto& [name, value] : values()) {
    put(corpus / "plist_parse" / (name + ".xml"), xmlSeed(value));
    put(corpus / "plist_parse" / (name + ".bplist"), writeBinary(value));
  }
  // These go in exactly as written, without xmlSeed(), because passing them through a Value would
  // lose the very forms they are there for.
  for (const auto& [name, text] : rawTexts()) put(corpus / "plist_parse" / (name + ".xml"), text);
  // The merge and the whole migration read the same pairs of indexes.
  for (const char* target : {"plist_merge", "migration_report"}) {
    std::filesystem::create_directories(corpus / target);
    // Three files per pair: both sides XML, both binary, and an XML target with a binary source.
    // The last makes the two halves of one input go through different readers.
    for (const auto& [name, pair] : mergePairs()) {
      put(corpus / target / (name + "_xml"), prefixed(xmlSeed(pair.first), xmlSeed(pair.second)));
      put(corpus / target / (name + "_binary"),
          prefixed(writeBinary(pair.first), writeBinary(pair.second)));
      put(corpus / target / (name + "_mixed"),
          prefixed(xmlSeed(pair.first), writeBinary(pair.second)));
    }
  }
  return 0;
}
