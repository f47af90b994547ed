// The binary format: hand-assembled files (so the reader is not only checked
// against our own writer), exact writer output, and hostile files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "plist/internal.h"
#include "plist/plist.h"

namespace tarvo::plist {
namespace {

using namespace std::string_literals;

// Emits the low width bytes of v, most significant first, so bigEndian(258, 2) gives 01 02. Higher
// bytes are dropped silently, and width must stay at 8 or below because a larger shift is
// undefined. The i-- > 0 test lets the unsigned counter reach 0 without wrapping.
std::string bigEndian(std::uint64_t v, unsigned width) {
  std::string out;
  for (unsigned i = width; i-- > 0;) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

// A file of the given objects (object 0 first), with 1-byte references and
// offsets wide enough for the file.
std::string assemble(const std::vector<std::string>& objects, unsigned refSize = 1) {
  std::string file = "bplist00";
  std::vector<std::uint64_t> offsets;
  for (const std::string& o : objects) {
    // Offsets count from the start of the file, so the size is taken before the object is
    // appended; object 0 lands at 8, right after the header.
    offsets.push_back(file.size());
    file += o;
  }
  std::uint64_t table = file.size();
  // The table starts after the last object, so a width that can hold its position can hold each
  // object offset too.
  unsigned offsetSize = table < 256 ? 1 : table < 65536 ? 2 : 4;
  for (std::uint64_t o : offsets) file += bigEndian(o, offsetSize);
  // These zeros open the 32-byte trailer: 6 + 1 + 1 + 8 + 8 + 8. The field numbers of withTrailer
  // count from here, so the order and widths must stay as they are.
  file += std::string(6, '\0');
  file.push_back(static_cast<char>(offsetSize));
  file.push_back(static_cast<char>(refSize));
  file += bigEndian(objects.size(), 8) + bigEndian(0, 8) + bigEndian(table, 8);
  return file;
}

// Overwrites a trailer field: 6 offset size, 7 reference size, 8 object
// count, 16 top object, 24 offset table position.
std::string withTrailer(std::string file, std::size_t field, std::uint64_t value) {
  // The replacement is as wide as the field it overwrites, so the file keeps its length and only
  // one trailer value differs.
  unsigned width = field < 8 ? 1 : 8;
  std::string bytes = bigEndian(value, width);
  file.replace(file.size() - 32 + field, width, bytes);
  return file;
}

// Copies the bit pattern instead of converting the number, which lets the cases spell out doubles
// and dates without hand-computed bytes.
std::string doubleBits(double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return bigEndian(bits, 8);
}

Dictionary dict(std::initializer_list<std::pair<const char*, Value>> entries) {
  Dictionary d;
  for (const auto& [k, v] : entries) d.set(k, v);
  return d;
}

struct ReadCase {
  const char* name;
  std::string file;
  Value expected;
};

// Goes through parse, which picks the format itself, so detection is tested along with decoding.
// Literals holding a zero byte need the s suffix, since a plain char pointer would end there. Some
// are split in two because a hex escape swallows any hex digit that follows it, as the letters a
// and b would be.
TEST(PlistBinary, ReadsHandAssembledFiles) {
  // Low nibble F means the count follows as an integer object, here 10 0F for 15, the smallest
  // count that needs this form. All fifteen references name object 1, the integer 7.
  std::vector<std::string> fifteen = {"\xAF\x10\x0F"s + std::string(15, '\x01'), "\x10\x07"s};
  // Dictionaries list all key references before the value references: D2 01 02 03 01 pairs key 1
  // with value 3 and key 2 with value 1, so "k" is both a key and the value of "j". The UID marker
  // stores its byte count minus one, so 81 01 02 reads two bytes: 1 * 256 + 2 = 258.
  const ReadCase cases[] = {
      {"true", assemble({"\x09"}), true},
      {"false", assemble({"\x08"}), false},
      {"array of int and ASCII string",
       assemble({"\xA2\x01\x02", "\x10\x05",
                 "\x52"
                 "ab"}),
       Array{Integer::fromSigned(5), "ab"}},
      {"2- and 4-byte integers are unsigned",
       assemble({"\xA2\x01\x02", "\x11\xFF\xFF", "\x12\xFF\xFF\xFF\xFF"s}),
       Array{Integer::fromSigned(65535), Integer::fromSigned(4294967295)}},
      {"8-byte integer is signed", assemble({"\x13"s + std::string(8, '\xFF')}),
       Integer::fromSigned(-1)},
      {"16-byte integer with zero upper half",
       assemble({"\x14"s + std::string(8, '\0') + std::string(8, '\xFF')}),
       Integer::fromUnsigned(UINT64_MAX)},
      {"16-byte sign-extended negative",
       assemble({"\x14"s + std::string(9, '\xFF') + std::string(7, '\xFE')}),
       Integer::fromSigned(static_cast<std::int64_t>(0xFFFEFEFEFEFEFEFEULL))},
      {"4-byte float", assemble({"\x22\x3F\xC0\x00\x00"s}), Real{1.5}},
      {"8-byte double", assemble({"\x23" + doubleBits(-0.1)}), Real{-0.1}},
      {"date before 1900", assemble({"\x33" + doubleBits(-3187296000.5)}), Date{-3187296000.5}},
      {"data with extended count", assemble({"\x4F\x10\x10" + std::string(16, '\0')}),
       Data{std::string(16, '\0')}},
      {"UTF-16 with pair and NUL", assemble({"\x64\xD8\x3D\xDE\x00\x00\x00\x00\x41"s}),
       std::string("\xF0\x9F\x98\x80\0A", 6)},
      {"UID", assemble({"\x81\x01\x02"}), Uid{258}},
      {"dictionary, keys shared with a value",
       assemble({"\xD2\x01\x02\x03\x01", "\x51k", "\x51j", "\x10\x02"}),
       dict({{"k", Integer::fromSigned(2)}, {"j", "k"}})},
      {"one object referenced fifteen times", assemble(fifteen),
       Array(15, Value(Integer::fromSigned(7)))},
      {"2-byte references", assemble({"\xA1\x00\x01"s, "\x09"}, 2), Array{true}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Parsed> p = parse(c.file);
    // The lines below dereference the result, so a failed parse has to leave the test here; the
    // remaining cases are then not run.
    ASSERT_TRUE(p.ok()) << p.error().description;
    EXPECT_EQ(p->format, Format::binary);
    EXPECT_EQ(p->root, c.expected);
  }
}

// The offsets follow from the object sizes: the array takes 4 bytes at 8, the integer 2 at 12 and
// the string 2 at 14, which puts the table at 16. Both "a" elements carry reference 2.
TEST(PlistBinary, WritesExactBytes) {
  // Equal strings share one object.
  std::string expected =
      "bplist00"
      "\xA3\x01\x02\x02"
      "\x10\x01"
      "\x51"
      "a"
      "\x08\x0C\x0E"s +
      std::string(6, '\0') + "\x01\x01"s + bigEndian(3, 8) + bigEndian(0, 8) + bigEndian(16, 8);
  EXPECT_EQ(writeBinary(Array{Integer::fromSigned(1), "a", "a"}), expected);

  struct IntegerCase {
    Integer value;
    std::string object;
  };
  // Pins the writer to the narrowest form at each boundary. One, two and four bytes are unsigned,
  // so 255 fits in one byte and -2 needs the signed 8-byte form. 2^63 is too big for that form and
  // takes 16 bytes.
  const IntegerCase integers[] = {
      {Integer::fromSigned(0), "\x10\x00"s},
      {Integer::fromSigned(255), "\x10\xFF"s},
      {Integer::fromSigned(256), "\x11\x01\x00"s},
      {Integer::fromSigned(65536), "\x12\x00\x01\x00\x00"s},
      {Integer::fromSigned(4294967296), "\x13\x00\x00\x00\x01\x00\x00\x00\x00"s},
      {Integer::fromSigned(-2), "\x13"s + std::string(7, '\xFF') + "\xFE"},
      {Integer::fromUnsigned(std::uint64_t{1} << 63),
       "\x14"s + std::string(8, '\0') + "\x80" + std::string(7, '\0')},
  };
  for (const IntegerCase& c : integers) {
    SCOPED_TRACE(c.value.toString());
    std::string file = writeBinary(c.value);
    EXPECT_EQ(file.substr(8, c.object.size()), c.object);
    // Header, object, one offset byte and trailer: 256 gives 8 + 3 + 1 + 32 = 44. This catches
    // surplus bytes that the substr comparison would miss.
    EXPECT_EQ(file.size(), 8 + c.object.size() + 1 + 32);
  }
}

// The final comparison holds for the "nan" entry only if Value equality treats two NaNs as equal,
// unlike == on plain doubles.
TEST(PlistBinary, RoundTripsEveryKind) {
  std::string longAscii(300, 'x');
  Dictionary root = dict({
      {"nul", std::string("a\0b", 3)},
      {"unicode", "Grüße \xF0\x9F\x98\x80"},
      {"long", longAscii},
      {"max", Integer::fromUnsigned(UINT64_MAX)},
      {"min", Integer::fromSigned(INT64_MIN)},
      {"real", Real{3.14159}},
      {"nan", Real{std::numeric_limits<double>::quiet_NaN()}},
      {"date", Date{-12622780800.25}},
      {"data", Data{std::string(1000, '\x7F')}},
      {"uid", Uid{UINT64_MAX}},
      {"nested", Array{Array{Array{}}, Dictionary{}, true, false}},
  });
  // The integers are all distinct, so sharing equal values cannot bring the object count back
  // under 65536, where two-byte references would do.
  Array many;
  for (int i = 0; i < 70000; ++i)
    many.push_back(Integer::fromSigned(i));  // 4-byte offsets, 4-byte references
  root.set("many", many);
  Result<Value> back = parseBinary(writeBinary(root));
  ASSERT_TRUE(back.ok()) << back.error().description;
  EXPECT_EQ(*back, Value(root));
}

// Object i is a one-element array pointing at object i + 1, and the last one is empty: depth 3
// gives A1 00 01, A1 00 02, A0. References take two bytes because depths above 256 need indexes
// over 255.
std::string nestedArrays(int depth) {
  std::vector<std::string> objects;
  for (int i = 0; i < depth; ++i)
    objects.push_back(i + 1 < depth ? "\xA1"s + bigEndian(i + 1, 2) : "\xA0"s);
  return assemble(objects, 2);
}

struct BadCase {
  const char* name;
  std::string file;
  // Text that must occur somewhere in the error description; it need not be the whole message.
  const char* fragment;
};

TEST(PlistBinary, RefusesHostileFiles) {
  const std::string good = assemble({"\xA1\x01", "\x09"});
  // Each level holds 16 references to the next: 16^10 expanded objects from a tiny file.
  std::vector<std::string> bomb;
  // Object i refers 16 times to object i + 1, ending at the single true in object 10. The complete
  // file is only 252 bytes.
  for (int i = 0; i < 10; ++i)
    bomb.push_back("\xAF\x10\x10"s + std::string(16, static_cast<char>(i + 1)));
  bomb.push_back("\x09");
  // A 64 KiB string referenced 4096 times.
  std::string bigString = "\x5F\x12"s + bigEndian(65536, 4) + std::string(65536, 'x');
  std::string refs4096;
  for (int i = 0; i < 4096; ++i) refs4096 += "\x01";
  // Several cases aim at arithmetic that could wrap. A table position of UINT64_MAX - 4 plus the
  // 32-byte trailer would come to 27, and a dictionary count of 0x8000000000000001, doubled for
  // keys and values, would come to 2. The array claiming 14 references would end at byte 23 of a
  // 43-byte file, so a check against the file's end alone would not refuse it.
  const BadCase cases[] = {
      {"header only", "bplist00", "file too short"},
      {"other version", "bplist01" + good.substr(8), "unsupported version"},
      {"not a plist", "bpl", "not a binary property list"},
      {"offset size 0", withTrailer(good, 6, 0), "invalid offset size"},
      {"reference size 9", withTrailer(good, 7, 9), "invalid reference size"},
      {"no objects", withTrailer(good, 8, 0), "no objects"},
      {"huge object count", withTrailer(good, 8, UINT64_MAX), "offset table truncated"},
      {"top object out of range", withTrailer(good, 16, 2), "top object out of range"},
      {"table past the end", withTrailer(good, 24, UINT64_MAX - 4), "offset table out of range"},
      {"table inside the header", withTrailer(good, 24, 3), "offset table out of range"},
      {"object offset into the table", assemble({"\x09"}).replace(9, 1, "\x09"),
       "object offset out of range"},
      {"reference out of range", assemble({"\xA1\x05", "\x09"}), "object reference out of range"},
      {"self-referencing array", assemble({"\xA1\x00"s}), "reference cycle"},
      {"cycle through a dictionary", assemble({"\xA1\x01", "\xD1\x02\x00"s, "\x51k"}),
       "reference cycle"},
      {"nesting", nestedArrays(600), "nesting deeper than 512"},
      {"shared object expansion", assemble(bomb), "would take more than 256 MiB of memory"},
      {"shared bytes expansion", assemble({"\xAF\x11\x10\x00"s + refs4096, bigString}),
       "more than 256 MiB"},
      {"count beyond the file", assemble({"\x5F\x13"s + std::string(8, '\x7F')}),
       "truncated object"},
      {"dictionary count overflow", assemble({"\xDF\x13\x80\x00\x00\x00\x00\x00\x00\x01"s}),
       "truncated object"},
      {"array count beyond the file", assemble({"\xAE\x01"}), "truncated object"},
      {"truncated integer", assemble({"\x13\x01"}), "truncated object"},
      {"integer too wide", assemble({"\x15\x00"s}), "invalid integer size"},
      {"16-byte integer out of range", assemble({"\x14"s + "\x01" + std::string(15, '\0')}),
       "integer out of range"},
      {"null object", assemble({"\x00"s}), "unsupported object type 0x00"},
      {"set", assemble({"\xC1\x01", "\x09"}), "unsupported object type 0xc1"},
      {"non-ASCII in ASCII string", assemble({"\x51\xE9"}), "non-ASCII byte"},
      {"key not a string", assemble({"\xD1\x01\x01", "\x10\x01"}),
       "dictionary key is not a string"},
      {"invalid count marker", assemble({"\x5F\x20\x01"}), "invalid object count"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Value> p = parseBinary(c.file);
    ASSERT_FALSE(p.ok());
    EXPECT_NE(p.error().description.find(c.fragment), std::string::npos) << p.error().description;
    // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
    EXPECT_EQ(p.error().description.rfind("binary property list: ", 0), 0u)
        << p.error().description;
  }
}

// What the platform's writer puts in files and its reader takes: kept, and
// written back to the same values.
TEST(PlistBinary, ReadsWhatThePlatformWrites) {
  struct Case {
    const char* name;
    std::string file;
    Value expected;
  };
  const std::string letterA = "\x00\x41"s;
  // A surrogate without its partner is kept as the three UTF-8-style bytes of its own value: D800
  // becomes ED A0 80. A high unit followed by a low one combines instead: D83D DE00 is 0x10000 +
  // (0x3D << 10) + 0x200 = 0x1F600. In the repeated-key case both keys are object 1, with true
  // first and false last, so false stays.
  const Case cases[] = {
      {"unpaired high surrogate", assemble({"\x61\xD8\x00"s}), Value("\xED\xA0\x80")},
      {"lone low surrogate after a letter", assemble({"\x62"s + letterA + "\xDC\x00"s}),
       Value("A\xED\xB0\x80")},
      {"high surrogate then letter", assemble({"\x62\xD8\x00"s + letterA}),
       Value("\xED\xA0\x80"
             "A")},
      {"low then high: two lone ones", assemble({"\x62\xDC\x00\xD8\x00"s}),
       Value("\xED\xB0\x80\xED\xA0\x80")},
      {"a pair is its character", assemble({"\x62\xD8\x3D\xDE\x00"s}), Value("\xF0\x9F\x98\x80")},
      {"a repeated key keeps the last value",
       assemble({"\xD2\x01\x01\x02\x03", "\x51k", "\x09", "\x08"}), Value(dict({{"k", false}}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Value> v = parseBinary(c.file);
    ASSERT_TRUE(v.ok()) << v.error().description;
    EXPECT_EQ(*v, c.expected);
    // Both formats must carry these values, so the XML writer and reader are held to the same lone
    // surrogates and the same surviving key.
    for (const std::string& written : {writeBinary(*v), writeXml(*v)}) {
      Result<Parsed> back = parse(written);
      ASSERT_TRUE(back.ok()) << back.error().description << "\n" << written;
      EXPECT_EQ(back->root, c.expected);
    }
  }
  // A lone surrogate goes back into the file as the same UTF-16 unit.
  EXPECT_EQ(writeBinary(*parseBinary(assemble({"\x61\xD8\x00"s}))), assemble({"\x61\xD8\x00"s}));
}

// Writers share equal values: one 10 KiB thumbnail under 7,000 entries is an
// honest file of 70 KB that makes 70 MB of values.
TEST(PlistBinary, ReadsAValueSharedByThousandsOfEntries) {
  constexpr std::uint64_t entries = 7000;
  std::vector<std::string> objects;
  std::string array = "\xAF\x11"s + bigEndian(entries, 2);
  // Objects 1 and 2 are the shared key and data, so the entry dictionaries start at index 3 and
  // run to 7002.
  for (std::uint64_t i = 0; i < entries; ++i) array += bigEndian(3 + i, 2);
  objects.push_back(array);
  objects.push_back("\x55thumb");
  objects.push_back("\x4F\x11"s + bigEndian(10240, 2) + std::string(10240, '\x7F'));
  for (std::uint64_t i = 0; i < entries; ++i)
    objects.push_back("\xD1"s + bigEndian(1, 2) + bigEndian(2, 2));
  Result<Value> v = parseBinary(assemble(objects, 2));
  ASSERT_TRUE(v.ok()) << v.error().description;
  ASSERT_EQ(v->asArray()->size(), entries);
  EXPECT_EQ(v->asArray()->back().asDictionary()->find("thumb")->asData()->bytes,
            std::string(10240, '\x7F'));
}

TEST(PlistBinary, EveryTruncationIsAnError) {
  std::string file = writeBinary(
      dict({{"a", Array{"x", Integer::fromSigned(300), Real{2.5}}}, {"b", Data{"zz"}}}));
  // Stops one short of the full size, since the whole file is valid. The trailer is found from the
  // end, so each cut makes other bytes stand in its place, and the shortest prefixes lack even a
  // full header.
  for (std::size_t n = 0; n < file.size(); ++n) {
    EXPECT_FALSE(parse(file.substr(0, n)).ok()) << n;
  }
}

TEST(PlistBinary, CorruptedBytesNeverCrash) {
  // Run under the sanitizers this finds out-of-bounds reads; here it checks
  // that whatever still parses is a value the writer can reproduce.
  const std::string file = writeBinary(
      dict({{"list", Array{"x", "\xC3\xA9", Integer::fromSigned(-3), Real{2.5}, Date{1}, Uid{9}}},
            {"d", Data{"zz"}}}));
  for (std::size_t i = 0; i < file.size(); ++i) {
    // The four fixed values may equal the byte already there; flipping the lowest bit guarantees
    // at least one real change at each position. The cast is needed because the XOR yields an int
    // and the list must hold a single type.
    for (char b : {'\x00', '\x0F', '\x7F', '\xFF', static_cast<char>(file[i] ^ 1)}) {
      std::string mutated = file;
      mutated[i] = b;
      Result<Value> v = parseBinary(mutated);
      // A refusal is a fine outcome for a damaged file; only accepted values must survive another
      // write and read.
      if (v.ok()) {
        Result<Value> again = parseBinary(writeBinary(*v));
        ASSERT_TRUE(again.ok()) << i;
        EXPECT_EQ(*again, *v) << i;
      }
    }
  }
}

}  // namespace
}  // namespace tarvo::plist

namespace tarvo::plist {
namespace {

// Shared objects may expand a small file into many times its size, but a
// large file only into a few times its own: a 30 MB index never becomes ten
// times that when it is read.
TEST(PlistBinaryBudget, GrowsSlowerThanTheFileBeyondItsFloor) {
  // The 64-bit type matters: 2048 * mib is 2^31, too large for a 32-bit int.
  constexpr std::uint64_t mib = std::uint64_t{1} << 20;
  // 80 KiB still gets the full floor, the same 256 MiB the refusal messages name. The larger sizes
  // below are checked only against upper limits: ten times the file at 30 MiB, twice at 1 GiB.
  EXPECT_EQ(detail::valueBudget(80 * 1024), 256 * mib);
  EXPECT_LE(detail::valueBudget(30 * mib), 10 * 30 * mib);
  EXPECT_LE(detail::valueBudget(1024 * mib), 2048 * mib);
}

}  // namespace
}  // namespace tarvo::plist
