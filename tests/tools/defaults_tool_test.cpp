// The stand-in preferences tool, run as a real child process with HOME set to
// a test home.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "plist/plist.h"
#include "tests/support/test_home.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::TestHome;

const fs::path toolPath = fs::path(TARVO_LIBEXEC_DIR) / "defaults";

// A status of -1 stands for a tool that did not start or was ended by a signal. It cannot be
// mistaken for an exit status, which lies between 0 and 255.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

plist::Integer integer(std::int64_t v) { return plist::Integer::fromSigned(v); }

class DefaultsToolTest : public ::testing::Test {
 protected:
  // Runs the tool with HOME set to the test home, `input` on standard input,
  // and standard output and error captured; with `memoryLimitKiB`, under that
  // limit of virtual memory (through the shell's ulimit).
  ToolRun run(const std::vector<std::string>& arguments, const std::string& input = "",
              std::optional<unsigned long> memoryLimitKiB = std::nullopt) {
    // The streams are files and not pipes, so the child cannot block on a full pipe and nothing
    // has to be read while it runs. Each run reuses the same three names, so runs through this
    // method must follow one another.
    const fs::path in = scratch() / "stdin";
    const fs::path out = scratch() / "stdout";
    const fs::path err = scratch() / "stderr";
    // Written even when the input is empty, because the child opens it without O_CREAT and would
    // not start if it were missing.
    TestHome::writeFile(in, input);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    std::vector<std::string> owned{toolPath.string()};
    // The shell gets the tool's path as $0 and the arguments as "$@", so it never parses their
    // text, whatever characters they hold. exec puts the tool in the shell's place, so the status
    // waited for is the tool's own; if ulimit fails, the tool is not started.
    if (memoryLimitKiB) {
      owned = {"/bin/sh", "-c",
               "ulimit -v " + std::to_string(*memoryLimitKiB) + " && exec \"$0\" \"$@\"",
               toolPath.string()};
    }
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    // The pointers lead into the strings of owned, so owned must not change from here until the
    // child is spawned. The closing null pointer ends the list.
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string homeVariable = "HOME=" + home.home().string();
    std::string pathVariable = "PATH=/usr/bin:/bin";
    // The child gets these two variables and nothing of the test's own environment, so the real
    // home and the settings of whoever runs the tests do not reach it.
    char* envp[] = {homeVariable.data(), pathVariable.data(), nullptr};

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, owned[0].c_str(), &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0) << "cannot start " << toolPath;
    ToolRun result;
    if (spawned != 0) return result;
    int status = 0;
    // A signal to the test process can interrupt the wait; only then is it tried again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = TestHome::readFile(out);
    result.err = TestHome::readFile(err);
    return result;
  }

  // Lies inside the test home, so it is removed along with it, and apart from Library, where the
  // domains are stored. It can be called repeatedly, since making an existing folder is no error.
  fs::path scratch() {
    const fs::path folder = home.home() / "scratch";
    fs::create_directories(folder);
    return folder;
  }

  // Where a domain is expected when it has no container; for one that has, the tests use
  // TestHome::preferencesFile().
  fs::path plainDomainFile(const std::string& domain) const {
    return home.home() / "Library" / "Preferences" / (domain + ".plist");
  }

  // A file that does not parse fails the test but lets it go on with a default value. A missing
  // file throws from readFile() instead, which ends the test.
  plist::Value readPlist(const fs::path& file) {
    Result<plist::Parsed> parsed = plist::parse(TestHome::readFile(file));
    EXPECT_TRUE(parsed.ok()) << file << ": " << (parsed ? "" : parsed.error().description);
    return parsed ? parsed->root : plist::Value();
  }

  // One string, one integer and one boolean, so a comparison with it also shows whether the types
  // survived.
  static plist::Dictionary sample() {
    plist::Dictionary d;
    d.set("name", "Ada");
    d.set("count", integer(3));
    d.set("flag", true);
    return d;
  }

  // The framework makes a new fixture object for each test, so each begins with an empty home and
  // no domains.
  TestHome home;
};

TEST_F(DefaultsToolTest, ImportThenExportRoundTripsInBothFormats) {
  const plist::Value prefs(sample());
  const fs::path xmlFile = scratch() / "in.xml";
  TestHome::writeFile(xmlFile, plist::writeXml(prefs));
  ToolRun imported = run({"import", "com.example.a", xmlFile.string()});
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.err, "");

  const fs::path stored = plainDomainFile("com.example.a");
  const std::string storedBytes = TestHome::readFile(stored);
  // The input was XML, yet the stored domain is expected to begin with the mark of a binary
  // property list: the form stored does not follow the form read.
  EXPECT_EQ(storedBytes.substr(0, 8), "bplist00");
  struct stat info {};
  ASSERT_EQ(stat(stored.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  const fs::path exported = scratch() / "out.plist";
  ToolRun out = run({"export", "com.example.a", exported.string()});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(TestHome::readFile(exported).substr(0, 8), "bplist00");
  // Compares parsed values and not bytes, since the XML that went in and the binary that came out
  // can only agree in content.
  EXPECT_EQ(readPlist(exported), prefs);

  // A binary file imports as well as an XML one.
  ToolRun binaryImport = run({"import", "com.example.b", exported.string()});
  ASSERT_EQ(binaryImport.status, 0) << binaryImport.err;
  EXPECT_EQ(readPlist(plainDomainFile("com.example.b")), prefs);
}

TEST_F(DefaultsToolTest, EveryFileItWritesIsPrivateEvenWhenTheOldOneWasNot) {
  const fs::path in = scratch() / "in.xml";
  TestHome::writeFile(in, plist::writeXml(plist::Value(sample())));
  const fs::path stored = plainDomainFile("com.example.open");
  TestHome::writeFile(stored, plist::writeXml(plist::Value(plist::Dictionary())));
  const fs::path exported = scratch() / "open-export.plist";
  TestHome::writeFile(exported, "old");
  // The mode is set outright because the one writeFile() leaves depends on the umask. With both
  // files readable by others beforehand, a tool that kept the old file's mode would fail the check
  // for 0600.
  ASSERT_EQ(chmod(stored.c_str(), 0644), 0);
  ASSERT_EQ(chmod(exported.c_str(), 0644), 0);

  ASSERT_EQ(run({"import", "com.example.open", in.string()}).status, 0);
  ASSERT_EQ(run({"export", "com.example.open", exported.string()}).status, 0);
  for (const fs::path& file : {stored, exported}) {
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << file;
  }
}

// Only what the tool itself noted, and whose writer is gone, is removed: an
// item of the user's with a temporary's name stays, a folder too.
TEST_F(DefaultsToolTest, ImportClearsOnlyWhatAKilledImportNoted) {
  const fs::path in = scratch() / "in.xml";
  TestHome::writeFile(in, plist::writeXml(plist::Value(sample())));
  const fs::path domain = plainDomainFile("com.example.left");
  const fs::path folder = domain.parent_path();
  // This file and the folder after it are named like temporaries, but no lock file mentions them.
  // An import that cleared by name pattern alone would delete them.
  const fs::path userFile = folder / ".migrating-0123456789abcdef.partial";
  const fs::path userFolder = folder / ".migrating-fedcba9876543210.partial";
  TestHome::writeFile(userFile, "the user's own");
  TestHome::writeFile(userFolder / "notes.txt", "the user's own");
  // What a killed import left: its temporary, noted in the domain's lock file.
  const fs::path leftover = folder / ".migrating-00000000deadbeef.partial";
  TestHome::writeFile(leftover, "half a domain");
  // The note is a plus sign, the temporary's full path and a zero byte. The zero byte is appended
  // as a char because a string literal would lose it when converted.
  TestHome::writeFile(folder / ".com.example.left.plist.lock", "+"s + leftover.string() + '\0');

  ASSERT_EQ(run({"import", "com.example.left", in.string()}).status, 0);
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_EQ(TestHome::readFile(userFile), "the user's own");
  EXPECT_EQ(TestHome::readFile(userFolder / "notes.txt"), "the user's own");
  // The import must also have done its own work: clearing the leftover does not stand in for
  // storing the new values.
  EXPECT_EQ(readPlist(domain), plist::Value(sample()));
}

// Two imports into one domain at once both keep their keys: each waits for
// the other's lock, none removes the other's temporary.
TEST_F(DefaultsToolTest, ImportsBesideEachOtherLoseNoKey) {
  constexpr int pairs = 40;
  std::vector<fs::path> inputs;
  // Each of the 80 inputs holds one key of its own, key0 to key79, so an update that overwrote
  // another shows up as a missing key.
  for (int i = 0; i < 2 * pairs; ++i) {
    plist::Dictionary d;
    d.set("key" + std::to_string(i), integer(i));
    inputs.push_back(scratch() / ("in" + std::to_string(i) + ".xml"));
    TestHome::writeFile(inputs.back(), plist::writeXml(plist::Value(std::move(d))));
  }
  std::string homeVariable = "HOME=" + home.home().string();
  char* envp[] = {homeVariable.data(), nullptr};
  // Starts an import and returns at once with its process ID. run() would not do here: it waits
  // for its child, and its stream files are shared between runs.
  auto start = [&](const fs::path& input) {
    std::vector<std::string> owned{toolPath.string(), "import", "com.example.shared",
                                   input.string()};
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, owned[0].c_str(), &actions, nullptr, argv.data(), envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  };
  // Waits for one child started above; as in run(), -1 means that it was ended by a signal.
  auto exitStatus = [](pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // Both children are started before either is waited for, so they can overlap; the first round
  // runs in0 beside in1, the next in2 beside in3. Later rounds must also keep what earlier ones
  // stored.
  for (int i = 0; i < pairs; ++i) {
    const pid_t first = start(inputs[2 * i]);
    const pid_t second = start(inputs[2 * i + 1]);
    EXPECT_EQ(exitStatus(first), 0) << i;
    EXPECT_EQ(exitStatus(second), 0) << i;
  }
  const plist::Value stored = readPlist(plainDomainFile("com.example.shared"));
  // Must stop the test when the root is no dictionary, because the loop below follows this
  // pointer.
  ASSERT_NE(stored.asDictionary(), nullptr);
  for (int i = 0; i < 2 * pairs; ++i) {
    EXPECT_NE(stored.asDictionary()->find("key" + std::to_string(i)), nullptr) << i;
  }
  std::vector<std::string> left;
  // The name "x" serves only to reach the folder the domains share; there is no such domain.
  // Leftover names are collected, not just counted, so that a failure prints them.
  for (const auto& entry : fs::directory_iterator(plainDomainFile("x").parent_path())) {
    if (entry.path().filename().string().starts_with(".migrating-")) {
      left.push_back(entry.path().filename());
    }
  }
  EXPECT_EQ(left, std::vector<std::string>{});
}

TEST_F(DefaultsToolTest, DomainLivesInItsContainerWhenTheContainerFolderExists) {
  // Only the container's top folder is made. The import has to recognise the container by that
  // alone and create Data/Library/Preferences inside it.
  fs::create_directories(home.home() / "Library" / "Containers" / "com.example.boxed");
  const fs::path file = scratch() / "in.xml";
  TestHome::writeFile(file, plist::writeXml(plist::Value(sample())));

  ASSERT_EQ(run({"import", "com.example.boxed", file.string()}).status, 0);
  ASSERT_EQ(run({"import", "com.example.plain", file.string()}).status, 0);

  EXPECT_TRUE(fs::exists(home.preferencesFile("com.example.boxed")));
  EXPECT_FALSE(fs::exists(plainDomainFile("com.example.boxed")));
  EXPECT_TRUE(fs::exists(plainDomainFile("com.example.plain")));
  // The choice must not have side effects: importing a domain without a container leaves it
  // without one.
  EXPECT_FALSE(fs::exists(home.home() / "Library" / "Containers" / "com.example.plain"));
}

TEST_F(DefaultsToolTest, ImportSetsTheFileKeysAndKeepsTheOthers) {
  // The three keys cover the three cases of a merge: "kept" is only in the stored domain,
  // "changed" is in both and goes from 1 to 2, and "added" is only in the imported file.
  plist::Dictionary before;
  before.set("kept", "yes");
  before.set("changed", integer(1));
  TestHome::writeFile(plainDomainFile("com.example.a"), plist::writeBinary(plist::Value(before)));

  plist::Dictionary update;
  update.set("changed", integer(2));
  update.set("added", "new");
  // The "-" makes the tool read standard input, so this import merges XML from a stream into a
  // domain stored as binary.
  ToolRun imported = run({"import", "com.example.a", "-"}, plist::writeXml(plist::Value(update)));
  ASSERT_EQ(imported.status, 0) << imported.err;

  plist::Dictionary expected;
  expected.set("kept", "yes");
  expected.set("changed", integer(2));
  expected.set("added", "new");
  EXPECT_EQ(readPlist(plainDomainFile("com.example.a")), plist::Value(expected));
}

TEST_F(DefaultsToolTest, ExportToStandardOutputWritesXml) {
  TestHome::writeFile(plainDomainFile("com.example.a"), plist::writeBinary(plist::Value(sample())));
  ToolRun out = run({"export", "com.example.a", "-"});
  ASSERT_EQ(out.status, 0) << out.err;
  // Standard output gets the XML form, byte for byte, while an export to a file writes binary.
  EXPECT_EQ(out.out, plist::writeXml(plist::Value(sample())));
}

TEST_F(DefaultsToolTest, ReadPrintsTheDomainOrOneValue) {
  TestHome::writeFile(plainDomainFile("com.example.a"), plist::writeBinary(plist::Value(sample())));
  ToolRun all = run({"read", "com.example.a"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out, plist::describe(plist::Value(sample())) + "\n");

  // One value: a string as it is (no quotes, no escapes), others described.
  plist::Dictionary values = sample();
  values.set("greeting", "hello \"there\"");
  TestHome::writeFile(plainDomainFile("com.example.b"), plist::writeBinary(plist::Value(values)));
  // Each pair is a key and the exact output expected for it. The boolean true is printed as 1, and
  // the quotes inside the greeting come out without backslashes.
  const std::pair<const char*, std::string> keys[] = {
      {"greeting", "hello \"there\"\n"}, {"name", "Ada\n"}, {"count", "3\n"}, {"flag", "1\n"}};
  for (const auto& [key, printed] : keys) {
    ToolRun one = run({"read", "com.example.b", key});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, printed);
  }

  // The domain exists here and only the key is missing, so the message names both; a missing
  // domain has a message of its own.
  ToolRun missingKey = run({"read", "com.example.a", "nothing"});
  EXPECT_EQ(missingKey.status, 1);
  EXPECT_EQ(missingKey.err, "The domain/default pair of (com.example.a, nothing) does not exist\n");
}

TEST_F(DefaultsToolTest, FailuresPrintOneLineAndExitOne) {
  const fs::path missing = scratch() / "missing.plist";
  const fs::path garbage = scratch() / "garbage.plist";
  // Breaks off in the middle of a key, so the file can be read but not parsed. The array below is
  // the next case along: it parses, but its root is not a dictionary.
  TestHome::writeFile(garbage, "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a");
  const fs::path array = scratch() / "array.plist";
  TestHome::writeFile(array, TestHome::xmlStringArray({"a", "b"}));
  const fs::path unused = scratch() / "unused.plist";

  // The message is kept without its line end, which the loop adds.
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"export", "com.example.none", unused.string()},
       "",
       "The domain com.example.none does not exist"},
      {{"read", "com.example.none"}, "", "The domain com.example.none does not exist"},
      {{"import", "com.example.a", missing.string()},
       "",
       "Could not read data from " + missing.string()},
      {{"import", "com.example.a", garbage.string()},
       "",
       "Could not parse property list from " + garbage.string()},
      {{"import", "com.example.a", "-"},
       "not a property list",
       "Could not parse property list from -"},
      {{"import", "com.example.a", array.string()},
       "",
       "Property list " + array.string() + " was not a dictionary"},
      // Names are shown escaped: none can begin a line of its own.
      {{"import", "com.example.a", missing.string() + "\nERROR: fake\xE2\x80\xAE"},
       "",
       "Could not read data from " + missing.string() + "\\nERROR: fake\\xe2\\x80\\xae"},
      {{"read", "com.example.\x1b[2J"}, "", "The domain com.example.\\x1b[2J does not exist"},
  };
  for (const Case& c : cases) {
    ToolRun r = run(c.arguments, c.input);
    EXPECT_EQ(r.status, 1) << c.message;
    // The whole of standard error is compared, so a second line, or a line break from a file name
    // that was not escaped, would fail the test.
    EXPECT_EQ(r.err, c.message + "\n");
    EXPECT_EQ(r.out, "");
  }
  // Nothing was stored and nothing was exported by the failures.
  EXPECT_FALSE(fs::exists(plainDomainFile("com.example.a")));
  EXPECT_FALSE(fs::exists(unused));
}

// Writes the lowest `width` bytes of v, highest first, and drops what lies above them; width may
// be at most 8. For example, 10240 in two bytes is 0x28 0x00. The decrement inside the condition
// lets the unsigned counter reach 0 without wrapping.
std::string bigEndian(std::uint64_t v, unsigned width) {
  std::string out;
  for (unsigned i = width; i-- > 0;) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

// A binary property list of `objects` (object 0 the root), with 4-byte
// offsets and references of `refSize` bytes.
std::string binaryFile(const std::vector<std::string>& objects, unsigned refSize) {
  std::string file = "bplist00";
  std::vector<std::uint64_t> offsets;
  for (const std::string& o : objects) {
    // The offset is noted before the object is appended, so it marks the object's first byte;
    // object 0 starts at 8, just after the header.
    offsets.push_back(file.size());
    file += o;
  }
  const std::uint64_t table = file.size();
  for (std::uint64_t o : offsets) file += bigEndian(o, 4);
  // The 32-byte trailer: six zero bytes, the size of an offset, the size of a reference, then the
  // object count, the root's index and the start of the offset table in eight bytes each. The
  // offset size must match the width of 4 used just above.
  file += std::string(6, '\0') + '\x04' + static_cast<char>(refSize);
  return file + bigEndian(objects.size(), 8) + bigEndian(0, 8) + bigEndian(table, 8);
}

// Files that would take more memory than there is: a clear failure, never an
// ended process, and the domain as it was.
TEST_F(DefaultsToolTest, FilesBeyondMemoryFailWithAMessage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own memory does not fit a ulimit";
#else
  const fs::path domainFile = plainDomainFile("com.example.big");
  const std::string readFailed = "Could not read data from " + domainFile.string() + "\n";
  const std::string parseFailed =
      "Could not parse property list from " + domainFile.string() + "\n";

  // 64 GiB without a block on disk.
  TestHome::writeFile(domainFile, "");
  // Extending the empty file leaves a hole, so the size is there without the disk space. The shift
  // needs the 64-bit type, as 64 << 30 does not fit an int.
  fs::resize_file(domainFile, std::uintmax_t{64} << 30);
  ToolRun sparse = run({"read", "com.example.big"});
  EXPECT_EQ(sparse.status, 1);
  EXPECT_EQ(sparse.err, readFailed);

  // 100 MB whose dictionary declares 50 million entries (all one key):
  // refused before the entries are allocated.
  constexpr std::uint64_t declared = 50'000'000;
  // The first byte marks a dictionary whose count follows, and the second says that the count is a
  // four-byte integer. Then come all the key references, to object 1, and all the value
  // references, to object 2, at one byte each: twice 50 million makes the 100 MB.
  std::string dictionary = "\xDF\x12"s + bigEndian(declared, 4);
  dictionary.append(declared, '\x01');
  dictionary.append(declared, '\x02');
  TestHome::writeFile(domainFile, binaryFile({dictionary, "\x51k", "\x09"}, 1));
  // The limit leaves about 30 bytes for each declared entry, while the file itself takes two, so
  // the file can be loaded but there is little room for entries.
  ToolRun declaredTooMuch = run({"read", "com.example.big"}, "", 1'500'000);
  EXPECT_EQ(declaredTooMuch.status, 1);
  EXPECT_EQ(declaredTooMuch.err, parseFailed);

  // An honest file whose shared 10 KiB value makes 200 MB, under 150 MB of
  // memory: it runs out while reading.
  constexpr std::uint64_t entries = 20'000;
  std::string array = "\xAF\x12"s + bigEndian(entries, 4);
  // Index 3 is the data object at the end of the list below. 20,000 references to its 10,240 bytes
  // make 204.8 million bytes once each is expanded, though the file itself has only about 50 KB.
  for (std::uint64_t i = 0; i < entries; ++i) array += bigEndian(3, 2);  // each the data
  const std::vector<std::string> objects = {
      "\xD1"s + bigEndian(1, 2) + bigEndian(2, 2), "\x54list", array,
      "\x4F\x11"s + bigEndian(10240, 2) + std::string(10240, 'x')};
  TestHome::writeFile(domainFile, binaryFile(objects, 2));
  // The limit is in KiB, so 150,000 allows about 153.6 million bytes, less than the expanded array
  // needs.
  ToolRun outOfMemory = run({"read", "com.example.big"}, "", 150'000);
  EXPECT_EQ(outOfMemory.status, 1);
  EXPECT_EQ(outOfMemory.err, parseFailed);
  // The same file without a limit must be readable, which shows that the failure before came from
  // the memory and not from a mistake in how the file was built.
  ToolRun withMemory = run({"read", "com.example.big", "list"});
  EXPECT_EQ(withMemory.status, 0) << withMemory.err;
#endif
}

TEST_F(DefaultsToolTest, DamagedDomainIsReportedAndKept) {
  const std::string damaged = "bplist00 truncated";
  TestHome::writeFile(plainDomainFile("com.example.a"), damaged);
  const fs::path file = scratch() / "in.xml";
  TestHome::writeFile(file, plist::writeXml(plist::Value(sample())));

  // An import merges into what is stored, so it has to parse the old domain first. The input is
  // valid here, and the error must name the domain's file, not the input's.
  ToolRun r = run({"import", "com.example.a", file.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Could not parse property list from " +
                       plainDomainFile("com.example.a").string() + "\n");
  // The bytes are compared, not a parsed value: a domain that cannot be read must not be replaced
  // by the new keys alone.
  EXPECT_EQ(TestHome::readFile(plainDomainFile("com.example.a")), damaged);
}

TEST_F(DefaultsToolTest, UsageErrorsAndBadDomainNamesExit255) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"export"},
      {"export", "com.example.a"},
      {"export", "com.example.a", "x", "y"},
      {"import", "com.example.a"},
      {"read", "com.example.a", "k", "extra"},
      {"write", "com.example.a", "k", "v"},
      {"export", "", "-"},
      {"export", ".", "-"},
      {"export", "..", "-"},
      {"import", "../escape", "-"},
      {"read", "a/b"},
  };
  for (const auto& arguments : cases) {
    std::string shown;
    // The brackets keep an empty argument visible in a failure: an export with an empty domain
    // name shows as [export][][-].
    for (const auto& a : arguments) shown += "[" + a + "]";
    // Standard input holds a valid property list, so the import with a bad domain name cannot fail
    // for want of good input.
    ToolRun r = run(arguments, plist::writeXml(plist::Value(sample())));
    // Wrong usage ends with 255, apart from the 1 of a well-formed command that fails, so a caller
    // can tell the two from the status.
    EXPECT_EQ(r.status, 255) << shown;
    EXPECT_NE(r.err.find("usage:"), std::string::npos) << shown;
  }
  // The test home starts with an empty Library folder, so a Preferences folder in it could only
  // come from one of these runs; they must be refused before anything is created.
  EXPECT_FALSE(fs::exists(home.home() / "Library" / "Preferences"));
  EXPECT_FALSE(fs::exists(home.home() / "escape.plist"));
}

}  // namespace
}  // namespace tarvo
