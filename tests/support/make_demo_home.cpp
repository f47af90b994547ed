// make-demo-home DIR [--executable PATH]: a ready-made home folder for trying
// the assistant by hand: one source and one target installed, Library PDFs
// with their manifest, user stamps with their index, and source preferences
// where the preferences tool reads them.
//
// DIR must be missing or empty: an existing home is never written into. With
// --executable, PATH is copied into both bundles as their executable, so that
// the target can be launched and seen running.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/demo_home.h"
#include "tests/support/test_home.h"

namespace fs = std::filesystem;
using tarvo::testing::TestHome;
using tarvo::testing::writeDemoHome;

namespace {

constexpr std::string_view usageText = "usage: make-demo-home DIR [--executable PATH]\n";
constexpr std::string_view notEmpty =
    "make-demo-home: refusing to write into a folder that is not empty: ";

bool isMissingOrEmpty(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) return true;
  return fs::is_directory(folder, ec) && fs::is_empty(folder, ec) && !ec;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<fs::path> folder;
  std::optional<fs::path> executable;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--executable" && i + 1 < argc) {
      executable = fs::absolute(argv[++i]);
    } else if (!arg.starts_with("-") && !folder) {
      folder = fs::absolute(argv[i]);
    } else {
      std::fputs(usageText.data(), stderr);
      return 2;
    }
  }
  if (!folder) {
    std::fputs(usageText.data(), stderr);
    return 2;
  }
  if (!isMissingOrEmpty(*folder)) {
    std::fprintf(stderr, "%s%s\n", notEmpty.data(), folder->c_str());
    return 1;
  }
  try {
    TestHome home(*folder);
    writeDemoHome(home, executable);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-demo-home: %s\n", e.what());
    return 1;
  }
  std::printf("%s\n", folder->c_str());
  return 0;
}
