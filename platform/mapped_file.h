// A regular file mapped read-only as FileText, for PosixFileSystem::readFileText;
// not for use elsewhere.
//
// The bytes are the file's own pages: nothing is copied into fresh memory,
// and the pages a reader has passed are given back (the file's cache keeps
// them). A file that another program cuts short while it is mapped would
// end the process on the first look past its new end (SIGBUS): while a
// mapping lives, a handler of that signal puts zeros in place of the missing
// pages instead, and intact() reports the file as cut short. The handler
// passes every other such signal on as it would have gone without it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

#include "platform/file_system.h"

namespace tarvo {

// The mapping of the `size` bytes (more than none) of the regular file open
// for reading as `fd` (which it does not take: it keeps a copy of its own);
// null when the file cannot be mapped (a file system without mappings),
// for the caller to read it another way. Errors name `path`.
std::unique_ptr<FileText> mapFileText(int fd, std::size_t size, const std::filesystem::path& path);

}  // namespace tarvo
