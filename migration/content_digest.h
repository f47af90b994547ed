// Content comparison for the report and the verification of copies: size
// first, then a SHA-256 of the bytes.
//
// Files are read whole through the FileSystem, one pair at a time, so memory
// use is bounded by the two largest files compared. Folders (an entry whose
// name ends in ".pdf" may be one) are compared entry by entry, names and
// contents, recursively.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace tarvo {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The SHA-256 of `bytes`.
Sha256Digest sha256(std::string_view bytes);
// Lower-case hexadecimal, 64 characters.
std::string hexDigest(const Sha256Digest& digest);

enum class ContentMatch {
  identical,   // same kind; for files the same size and digest
  different,   // other size, other digest, other kind, or other folder entries
  unreadable,  // one of the two could not be read (named in the comparison's `unreadable`)
};

struct ContentComparison {
  ContentMatch match = ContentMatch::identical;
  // For a difference or an unreadable item: which item and why, one phrase
  // ("size 10 bytes, source 12 bytes", "content differs (SHA-256)").
  std::string detail;
  std::filesystem::path unreadable;
};

// Compares the item at `copy` with the one at `original`. Reads only.
ContentComparison compareContents(FileSystem& files, const std::filesystem::path& original,
                                  const std::filesystem::path& copy);

}  // namespace tarvo
