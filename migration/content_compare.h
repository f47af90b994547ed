// Content comparison: whether a name that already stands in the target holds
// what the source holds, and whether a copy matches its source.
//
// Symbolic links are compared as links, by the text they hold, never
// followed: the copies keep links as links. Folders (an entry whose name ends
// in ".pdf" may be one) are compared entry by entry, names and contents,
// recursively. Files are compared by size first; with
// ContentCheck::sizeAndTime two files of the same size and the same
// modification time count as the same (a copy keeps its source's time, as
// rsync assumes), and only files of the same size and another time are read;
// with ContentCheck::bytes every pair of the same size is read and compared
// byte for byte, in chunks of a fixed size, so memory does not grow with the
// files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "migration/step_context.h"
#include "platform/file_system.h"

namespace tarvo {

enum class ContentMatch {
  identical,   // same kind; for files the same bytes; for links the same text
  different,   // other size, other bytes, other kind, other link text, or other folder entries
  unreadable,  // one of the two could not be read (named in the comparison's `unreadable`)
};

struct ContentComparison {
  ContentMatch match = ContentMatch::identical;
  // For a difference or an unreadable item: which item and why, one phrase
  // ("size 10 bytes, source 12 bytes", "content differs").
  std::string detail;
  std::filesystem::path unreadable;
};

// "size C bytes, source S bytes": how a copy of size `copySize` differs from
// its source of size `sourceSize`.
std::string sizeDifference(std::uintmax_t copySize, std::uintmax_t sourceSize);

// Compares the item at `copy` with the one at `original`. Reads only.
ContentComparison compareContents(FileSystem& files, const std::filesystem::path& original,
                                  const std::filesystem::path& copy,
                                  ContentCheck check = ContentCheck::bytes);

// The same, with what itemInfo already told of the two.
ContentComparison compareContents(FileSystem& files, const std::filesystem::path& original,
                                  const ItemInfo& originalInfo, const std::filesystem::path& copy,
                                  const ItemInfo& copyInfo, ContentCheck check);

}  // namespace tarvo
