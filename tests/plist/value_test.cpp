// Equality, hashing and Dictionary behaviour of plist values.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "plist/plist.h"

namespace tarvo::plist {
namespace {

Dictionary dict(std::initializer_list<std::pair<const char*, Value>> entries) {
  Dictionary d;
  for (const auto& [k, v] : entries) d.set(k, v);
  return d;
}

struct EqualityCase {
  const char* name;
  Value a;
  Value b;
  bool equal;
};

TEST(PlistValue, EqualityAndHashAgree) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const EqualityCase cases[] = {
      {"key order does not matter", dict({{"a", "1"}, {"b", Integer::fromSigned(2)}}),
       dict({{"b", Integer::fromSigned(2)}, {"a", "1"}}), true},
      {"case-different strings", "Stamp", "stamp", false},
      {"strings byte for byte (no normalisation)", "\xC3\xA9", "e\xCC\x81", false},
      {"integer vs real", Integer::fromSigned(1), Real{1.0}, false},
      {"integer vs boolean", Integer::fromSigned(1), true, false},
      {"real vs date", Real{5}, Date{5}, false},
      {"string vs data", "a", Data{"a"}, false},
      {"signed and unsigned of one value", Integer::fromSigned(7), Integer::fromUnsigned(7), true},
      {"UINT64_MAX vs -1", Integer::fromUnsigned(UINT64_MAX), Integer::fromSigned(-1), false},
      {"INT64_MAX+1 vs INT64_MIN", Integer::fromUnsigned(std::uint64_t{1} << 63),
       Integer::fromSigned(INT64_MIN), false},
      {"zero and negative zero", Real{0.0}, Real{-0.0}, true},
      {"NaN equals NaN", Real{nan}, Real{nan}, true},
      {"array order matters", Array{"a", "b"}, Array{"b", "a"}, false},
      {"nested equal", Array{dict({{"x", Array{Data{std::string("\0\1", 2)}}}, {"y", Date{-1e9}}})},
       Array{dict({{"y", Date{-1e9}}, {"x", Array{Data{std::string("\0\1", 2)}}}})}, true},
      {"missing key", dict({{"a", "1"}}), dict({{"a", "1"}, {"b", "1"}}), false},
      {"uid vs integer", Uid{3}, Integer::fromSigned(3), false},
      {"empty array vs empty dictionary", Array{}, Dictionary{}, false},
  };
  for (const EqualityCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
    if (c.equal) {
      EXPECT_EQ(hashValue(c.a), hashValue(c.b));
    }
  }
}

TEST(PlistValue, HashSpreadsSimilarDictionaries) {
  // Index entries differ in one field; a combination that cancels (XOR of key
  // and value hashes, say) would put them all in a few buckets.
  std::unordered_set<std::size_t> hashes;
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    hashes.insert(
        hashValue(dict({{"id", Integer::fromSigned(i)}, {"name", "Stamp"}, {"enabled", true}})));
    hashes.insert(
        hashValue(dict({{"id", Integer::fromSigned(0)}, {"name", "Stamp " + std::to_string(i)}})));
  }
  EXPECT_GE(hashes.size(), static_cast<std::size_t>(2 * n - 2));
}

TEST(PlistValue, DictionaryKeepsKeysSortedAndUnique) {
  Dictionary d;
  d.set("b", "2");
  d.set("a", "1");
  d.set("c", "3");
  d.set("a", "one");
  ASSERT_EQ(d.size(), 3u);
  std::string order;
  for (const DictionaryEntry& e : d) order += e.key;
  EXPECT_EQ(order, "abc");
  EXPECT_EQ(*d.find("a")->asString(), "one");
  EXPECT_EQ(d.find("z"), nullptr);
  EXPECT_TRUE(d.erase("b"));
  EXPECT_FALSE(d.erase("b"));
  EXPECT_EQ(d.size(), 2u);

  std::string duplicate;
  Dictionary::Entries entries;
  entries.push_back({"y", "1"});
  entries.push_back({"x", "2"});
  entries.push_back({"y", "3"});
  EXPECT_FALSE(Dictionary::fromEntries(entries, &duplicate));
  EXPECT_EQ(duplicate, "y");
  entries.pop_back();
  std::optional<Dictionary> built = Dictionary::fromEntries(entries);
  ASSERT_TRUE(built);
  EXPECT_EQ(*built, dict({{"x", "2"}, {"y", "1"}}));
}

// Keys order and compare as their bytes do, whether held in place or not:
// prefixes, NUL bytes where a shorter key ends, bytes above 0x7F, the longest
// key held in place and the shortest one that is not.
TEST(PlistValue, KeysOrderAsTheirBytes) {
  using namespace std::string_literals;
  const std::string texts[] = {
      "",
      "\0"s,
      "\0\0"s,
      "a",
      "a\0"s,
      "a\0b"s,
      "ab",
      "abcdefgh",
      "abcdefgh\0"s,
      "abcdefghi",
      "abcdefghijklmno",
      "abcdefghijklmno\0"s,
      "abcdefghijklmnop",
      "abcdefghijklmnoq",
      "b",
      "\x7F",
      "\x80",
      "\xFF",
      "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF",
      "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF",
  };
  for (const std::string& a : texts) {
    for (const std::string& b : texts) {
      SCOPED_TRACE(testing::PrintToString(a) + " against " + testing::PrintToString(b));
      Key x(a);
      Key y(b);
      EXPECT_EQ(x <=> y, a <=> b);
      EXPECT_EQ(x == y, a == b);
      Key moved(std::move(y));
      EXPECT_EQ(moved <=> x, b <=> a);
      EXPECT_EQ(y <=> Key(), std::strong_ordering::equal);  // what is left is the empty key
    }
  }
}

// Dictionaries and long strings freed on one thread are made again from the
// same blocks, on that thread or another, and each value stays itself: two
// threads each read an index, hand it over and free the other's, round after
// round, and every value read is equal to the one written.
TEST(PlistValue, ValuesFreedOnAnotherThreadLeaveTheOthersIntact) {
  Array entries;
  for (int i = 0; i < 2000; ++i) {
    entries.push_back(
        dict({{"title", "A title long enough for a block " + std::to_string(i)},
              {"size", Integer::fromSigned(i)},
              {"tags", Array{"x", dict({{"nested", "also long enough to allocate"}})}}}));
  }
  const Value index(entries);
  const std::string text = writeXml(index);
  std::mutex lock;
  std::vector<Value> handed;
  std::atomic<int> wrong{0};
  auto work = [&] {
    for (int round = 0; round < 20; ++round) {
      Result<Value> read = parseXml(text);
      if (!read || *read != index) ++wrong;
      std::vector<Value> other;
      {
        std::lock_guard<std::mutex> guard(lock);
        handed.swap(other);
        handed.push_back(std::move(read).value());
      }
      for (const Value& v : other) {
        if (v != index) ++wrong;
      }
    }
  };
  std::thread first(work);
  std::thread second(work);
  first.join();
  second.join();
  for (const Value& v : handed) EXPECT_EQ(v, index);
  EXPECT_EQ(wrong.load(), 0);
}

TEST(PlistValue, IntegerRange) {
  EXPECT_EQ(Integer::fromSigned(INT64_MIN).toString(), "-9223372036854775808");
  EXPECT_EQ(Integer::fromUnsigned(UINT64_MAX).toString(), "18446744073709551615");
  EXPECT_EQ(Integer::fromSigned(0).toString(), "0");
  EXPECT_EQ(Integer::fromUnsigned(UINT64_MAX).asInt64(), std::nullopt);
  EXPECT_EQ(Integer::fromSigned(-1).asUint64(), std::nullopt);
  EXPECT_EQ(Integer::fromUnsigned(42).asInt64(), 42);
  EXPECT_EQ(Integer::fromSigned(-42).asInt64(), -42);
}

}  // namespace
}  // namespace tarvo::plist
