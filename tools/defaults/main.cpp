// The stand-in for the system's preferences tool, with the verbs the assistant
// and its tests use:
//
//   defaults export DOMAIN PATH   the domain as a binary property list at PATH,
//                                 written atomically; PATH "-": XML on stdout
//   defaults import DOMAIN PATH   sets the keys of the dictionary at PATH (or
//                                 stdin for "-", any format) in the domain;
//                                 keys not in the file stay
//   defaults read DOMAIN [KEY]    prints the domain, or one value of it (a
//                                 string as it is, else its description)
//
// A domain lives at HOME/Library/Containers/DOMAIN/Data/Library/Preferences/
// DOMAIN.plist when the folder HOME/Library/Containers/DOMAIN exists, else at
// HOME/Library/Preferences/DOMAIN.plist, as a binary property list.
//
// An import holds the domain's lock while it reads, merges and replaces the
// file, and replaces it only while it is still the file that was read
// (tools/defaults/domain_lock.h): imports beside each other, or beside a
// writer that does not lock, lose no key.
//
// Exit status: 0 success, 1 a failure (one line on stderr), 255 a usage error.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "base/shown_name.h"
#include "base/text.h"
#include "platform/posix_file_system.h"
#include "platform/safe_files.h"
#include "plist/plist.h"
#include "tools/defaults/domain_lock.h"

namespace tarvo {
namespace {

constexpr int exitFailure = 1;
constexpr int exitUsage = 255;
// Preferences may hold licence keys or account data: every file the tool
// writes is private to the user, also when it replaces one that was not.
constexpr mode_t domainFileMode = 0600;
constexpr std::string_view standardStreamName = "-";

constexpr std::string_view usageText =
    "usage: defaults export DOMAIN PATH\n"
    "       defaults import DOMAIN PATH\n"
    "       defaults read DOMAIN [KEY]\n"
    "PATH \"-\" is standard output for export and standard input for import.\n";

// The failures, one line each (base/text.h): the domain (and the key), or
// the path as it was given (and the cause), shown escaped, so that no name
// can begin a line or send the terminal a command.
constexpr std::string_view domainMissingText = "The domain {} does not exist";
constexpr std::string_view pairMissingText = "The domain/default pair of ({}, {}) does not exist";
constexpr std::string_view readFailedText = "Could not read data from {}";
constexpr std::string_view parseFailedText = "Could not parse property list from {}";
constexpr std::string_view notDictionaryText = "Property list {} was not a dictionary";
constexpr std::string_view writeFailedText = "Could not write data to {}: {}";
constexpr std::string_view standardOutputText = "standard output";

constexpr std::string_view domainFileSuffix = ".plist";

// How long an import waits for another import into the same domain, and how
// often it reads and applies its keys again when a writer that takes no lock
// keeps changing the file.
constexpr std::chrono::seconds domainLockWait{10};
constexpr int maxWriteAttempts = 5;

int fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return exitFailure;
}

int usage() {
  std::fputs(usageText.data(), stderr);
  return exitUsage;
}

// The domain name becomes a file and folder name, so it must be exactly one
// path component.
bool isValidDomain(std::string_view domain) {
  return !domain.empty() && domain != "." && domain != ".." &&
         domain.find('/') == std::string_view::npos;
}

std::filesystem::path domainFile(FileSystem& files, std::string_view domain) {
  const std::filesystem::path library = appendingPathComponent(files.homeDirectory(), "Library");
  const std::filesystem::path container =
      appendingPathComponent(appendingPathComponent(library, "Containers"), domain);
  std::filesystem::path preferences;
  if (files.isDirectory(container).value_or(false)) {
    preferences = appendingPathComponent(
        appendingPathComponent(appendingPathComponent(container, "Data"), "Library"),
        "Preferences");
  } else {
    preferences = appendingPathComponent(library, "Preferences");
  }
  return appendingPathComponent(preferences, joined(domain, domainFileSuffix));
}

// The stored dictionary of a domain. None (with nothing printed) when the
// domain has no file; an exit status when its file cannot be used, so that a
// damaged domain is reported rather than replaced.
struct LoadedDomain {
  std::optional<plist::Dictionary> dictionary;
  int failureStatus = 0;
};

LoadedDomain loadDomain(FileSystem& files, const std::filesystem::path& file) {
  if (!files.itemExists(file)) return {};
  Result<std::string> bytes = files.readFile(file, plist::maxFileSize);
  if (!bytes) return {std::nullopt, fail(formatted(readFailedText, shownPath(file)))};
  Result<plist::Parsed> parsed = plist::parse(*bytes);
  if (!parsed) return {std::nullopt, fail(formatted(parseFailedText, shownPath(file)))};
  const plist::Dictionary* dictionary = parsed->root.asDictionary();
  if (dictionary == nullptr)
    return {std::nullopt, fail(formatted(notDictionaryText, shownPath(file)))};
  return {*dictionary, 0};
}

bool writeStandardOutput(std::string_view bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
         std::fflush(stdout) == 0;
}

int exportDomain(FileSystem& files, std::string_view domain, const std::string& path) {
  LoadedDomain loaded = loadDomain(files, domainFile(files, domain));
  if (loaded.failureStatus != 0) return loaded.failureStatus;
  if (!loaded.dictionary) return fail(formatted(domainMissingText, shownName(domain)));
  const plist::Value root(std::move(*loaded.dictionary));

  if (path == standardStreamName) {
    if (!writeStandardOutput(plist::writeXml(root))) {
      return fail(formatted(writeFailedText, shownName(path), standardOutputText));
    }
    return 0;
  }
  if (Status written = writeFileAtomically(files, std::filesystem::path(path),
                                           plist::writeBinary(root), domainFileMode);
      !written) {
    return fail(formatted(writeFailedText, shownName(path), written.error().description));
  }
  return 0;
}

// Standard input up to plist::maxFileSize; none when it fails, holds more or
// memory runs out.
std::optional<std::string> readStandardInput() {
  try {
    std::string bytes;
    char buffer[65536];
    for (;;) {
      const std::size_t got = std::fread(buffer, 1, sizeof buffer, stdin);
      if (got > plist::maxFileSize - bytes.size()) return std::nullopt;
      bytes.append(buffer, got);
      if (got < sizeof buffer) return std::ferror(stdin) != 0 ? std::nullopt : std::optional(bytes);
    }
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// The stored keys with the incoming ones set over them: one pass over both
// (each keeps its keys in order), so importing many keys costs what reading
// them does, wherever they sort among the stored ones.
plist::Dictionary withKeysSet(const plist::Dictionary& stored, const plist::Dictionary& incoming) {
  plist::Dictionary::Entries entries;
  entries.reserve(stored.size() + incoming.size());
  const plist::DictionaryEntry* a = stored.begin();
  const plist::DictionaryEntry* b = incoming.begin();
  while (a != stored.end() || b != incoming.end()) {
    if (b == incoming.end() || (a != stored.end() && a->key < b->key)) {
      entries.push_back(*a++);
    } else {
      if (a != stored.end() && a->key == b->key) ++a;
      entries.push_back(*b++);
    }
  }
  // Ascending and unique already: taken as they are.
  return *plist::Dictionary::fromEntries(std::move(entries));
}

int importDomain(FileSystem& files, std::string_view domain, const std::string& path) {
  std::optional<std::string> bytes;
  if (path == standardStreamName) {
    bytes = readStandardInput();
  } else if (Result<std::string> read =
                 files.readFile(std::filesystem::path(path), plist::maxFileSize)) {
    bytes = std::move(*read);
  }
  if (!bytes) return fail(formatted(readFailedText, shownName(path)));
  Result<plist::Parsed> parsed = plist::parse(*bytes);
  if (!parsed) return fail(formatted(parseFailedText, shownName(path)));
  const plist::Dictionary* incoming = parsed->root.asDictionary();
  if (incoming == nullptr) return fail(formatted(notDictionaryText, shownName(path)));

  const std::filesystem::path file = domainFile(files, domain);
  if (Status made = files.createDirectories(file.parent_path()); !made) {
    return fail(formatted(writeFailedText, shownPath(file), made.error().description));
  }
  // Other imports into this domain wait for this one; what a killed one
  // left beside the file goes now (tools/defaults/domain_lock.h).
  Result<std::unique_ptr<DomainLock>> lock = DomainLock::take(files, file, domainLockWait);
  if (!lock) return fail(formatted(writeFailedText, shownPath(file), lock.error().description));
  for (int attempt = 1;; ++attempt) {
    // The version read: the merged domain replaces only that version.
    const Result<ItemInfo> version = files.fileInfo(file);
    if (!version && !isAbsent(version.error()))
      return fail(formatted(readFailedText, shownPath(file)));
    LoadedDomain loaded = loadDomain(files, file);
    if (loaded.failureStatus != 0) return loaded.failureStatus;
    const plist::Dictionary merged =
        withKeysSet(loaded.dictionary.value_or(plist::Dictionary()), *incoming);
    const Status written = writeFileIfUnchanged(
        files, file, plist::writeBinary(plist::Value(merged)), domainFileMode,
        version ? std::optional<ItemInfo>(*version) : std::nullopt, lock->get());
    if (written) return 0;
    // Another writer changed the file between the read and the replacement:
    // read it again and set the keys over what it holds now.
    if (written.error().code == ESTALE && attempt < maxWriteAttempts) continue;
    return fail(formatted(writeFailedText, shownPath(file), written.error().description));
  }
}

int readDomain(FileSystem& files, std::string_view domain, const std::optional<std::string>& key) {
  LoadedDomain loaded = loadDomain(files, domainFile(files, domain));
  if (loaded.failureStatus != 0) return loaded.failureStatus;
  if (!loaded.dictionary) return fail(formatted(domainMissingText, shownName(domain)));

  std::string text;
  if (key) {
    const plist::Value* value = loaded.dictionary->find(*key);
    if (value == nullptr)
      return fail(formatted(pairMissingText, shownName(domain), shownName(*key)));
    // One string is printed as it is; other values as their description.
    const std::optional<std::string_view> string = value->asString();
    text = string ? std::string(*string) : plist::describe(*value);
  } else {
    text = plist::describe(plist::Value(std::move(*loaded.dictionary)));
  }
  text.push_back('\n');
  if (!writeStandardOutput(text)) {
    return fail(formatted(writeFailedText, standardStreamName, standardOutputText));
  }
  return 0;
}

int run(const std::vector<std::string>& args) {
  if (args.size() < 2) return usage();
  const std::string& verb = args[0];
  const std::string& domain = args[1];
  if (!isValidDomain(domain)) return usage();

  PosixFileSystem files;
  if (verb == "export" && args.size() == 3) return exportDomain(files, domain, args[2]);
  if (verb == "import" && args.size() == 3) return importDomain(files, domain, args[2]);
  if (verb == "read" && (args.size() == 2 || args.size() == 3)) {
    return readDomain(files, domain,
                      args.size() == 3 ? std::optional<std::string>(args[2]) : std::nullopt);
  }
  return usage();
}

}  // namespace
}  // namespace tarvo

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return tarvo::run(args);
}
