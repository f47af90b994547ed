// Names as the assistant's texts show them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo {

// `name` (a file name, a path, an application's name: anything that comes
// from outside) as it is put into a log line, a plan or a message. A name may
// hold any byte but "/" and NUL, so that, written as it is, it could begin a
// line of its own ("x\nMIGRATION FAILED WITH ERROR: ...") or send the
// terminal a command. Escaped, as in a C string literal: "\n", "\r", "\t",
// "\\" for a backslash, and "\xHH" (two lower-case hex digits) for every
// other byte of a control character (U+0000 to U+001F, U+007F, and U+0080 to
// U+009F, whose two UTF-8 bytes are both written) and for every byte that is
// not part of well-formed UTF-8. Everything else, letters of every script
// included, is copied unchanged; a name without such bytes comes back as it
// is.
std::string shownName(std::string_view name);
inline std::string shownPath(const std::filesystem::path& path) { return shownName(path.native()); }

}  // namespace tarvo
