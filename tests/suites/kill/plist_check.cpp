// plist-check: reads a property list with the assistant's own codec, for the
// kill test's checks.
//
//   plist-check [--array] FILE      prints the value canonically (as XML, keys
//                                   sorted), so that two files holding equal
//                                   values print the same text whatever their
//                                   format; --array also requires an array root
//   plist-check --to-binary IN OUT  writes IN's value to the new file OUT in
//                                   the binary format (for making fixtures)
//
// Exit status: 0 done; 1 the file is missing, unreadable, malformed or (with
// --array) not an array, with one line on standard error; 2 usage error.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/posix_file_system.h"
#include "plist/plist.h"

namespace {

constexpr std::string_view usageText =
    "usage: plist-check [--array] FILE\n"
    "       plist-check --to-binary IN OUT\n";
constexpr std::string_view notAnArray = "the root is not an array";
constexpr int bad = 1;
constexpr int usageStatus = 2;

int fail(const std::string& file, std::string_view reason) {
  std::fprintf(stderr, "plist-check: %s: %.*s\n", file.c_str(), static_cast<int>(reason.size()),
               reason.data());
  return bad;
}

int usage() {
  std::fwrite(usageText.data(), 1, usageText.size(), stderr);
  return usageStatus;
}

}  // namespace

int main(int argc, char** argv) {
  bool requireArray = false;
  bool toBinary = false;
  int next = 1;
  if (next < argc && std::string_view(argv[next]) == "--array") {
    requireArray = true;
    ++next;
  } else if (next < argc && std::string_view(argv[next]) == "--to-binary") {
    toBinary = true;
    ++next;
  }
  const int operands = argc - next;
  if (operands != (toBinary ? 2 : 1)) return usage();
  const std::string file = argv[next];

  tarvo::PosixFileSystem files;
  tarvo::Result<std::string> bytes = files.readFile(file, tarvo::plist::maxFileSize);
  if (!bytes) return fail(file, bytes.error().description);
  tarvo::Result<tarvo::plist::Parsed> parsed = tarvo::plist::parse(*bytes);
  if (!parsed) return fail(file, parsed.error().description);
  if (requireArray && parsed->root.asArray() == nullptr) return fail(file, notAnArray);

  if (toBinary) {
    const std::string out = argv[next + 1];
    if (tarvo::Status written =
            files.writeNewFile(out, tarvo::plist::writeBinary(parsed->root), 0644);
        !written) {
      return fail(out, written.error().description);
    }
    return 0;
  }
  const std::string text = tarvo::plist::writeXml(parsed->root);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
