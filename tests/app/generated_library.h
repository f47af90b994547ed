// A source Library of many same-sized PDFs, for runs that last: the window's
// tests and the screenshot of its progress sheet.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/test_home.h"

namespace tarvo::testing {

// The name of the generated document `index` ("Document 00001.pdf").
inline std::string generatedDocumentName(std::size_t index) {
  char name[48];
  std::snprintf(name, sizeof name, "Document %05zu.pdf", index + 1);
  return name;
}

// Writes `count` PDFs of `bytes` bytes each (each with its own first line)
// into the local Library of `sourceID`, and a manifest that lists them after
// `listedBefore`. Throws std::runtime_error when a file cannot be written.
inline void addGeneratedLibrary(TestHome& home, const std::string& sourceID, std::size_t count,
                                std::size_t bytes, std::vector<std::string> listedBefore = {}) {
  const std::filesystem::path folder = home.sourceLocalLibrary(sourceID);
  std::filesystem::create_directories(folder);
  const std::string filler(std::size_t{1} << 20, 'x');
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = generatedDocumentName(i);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    const std::string head = "%PDF-1.4\n% " + name + "\n";
    std::size_t left = bytes;
    out.write(head.data(), static_cast<std::streamsize>(std::min(left, head.size())));
    left -= std::min(left, head.size());
    while (left > 0) {
      const std::size_t piece = std::min(left, filler.size());
      out.write(filler.data(), static_cast<std::streamsize>(piece));
      left -= piece;
    }
    if (!out.flush()) throw std::runtime_error("cannot write " + (folder / name).string());
    listedBefore.push_back(name);
  }
  TestHome::writeFile(folder / "libraryManifest.plist", TestHome::xmlStringArray(listedBefore));
}

}  // namespace tarvo::testing
