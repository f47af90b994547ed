// PosixFileSystem: extended attributes, read through a descriptor or, for
// a link, by its name (never followed).
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_system_texts.h"
#include "platform/posix_descriptors.h"
#include "platform/posix_file_system.h"

namespace tarvo {

namespace fs = std::filesystem;

namespace posix {

// Whether the file system has no extended attributes at all, or none for
// this kind of item.
bool noAttributesHere(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }

// Appends the extended attributes of `side` to `out`; 0 or an errno. A file
// system without them has none. Most items have none or a few short ones: one
// call lists them and one reads each, into room on the stack, and a size is
// asked for (and room made) only when that is too small.
int readAttributes(const AttributeSide& side, std::vector<ExtendedAttribute>& out) {
  char listRoom[1024];
  std::string largerList;
  char* names = listRoom;
  std::size_t namesRoom = sizeof listRoom;
  ssize_t length;
  for (;;) {
    length = side.list(names, namesRoom);
    if (length >= 0) break;
    if (noAttributesHere(errno)) return 0;
    if (errno != ERANGE) return errno;
    const ssize_t needed = side.list(nullptr, 0);
    if (needed < 0) return noAttributesHere(errno) ? 0 : errno;
    largerList.resize(static_cast<std::size_t>(needed) + 1);
    names = largerList.data();
    namesRoom = largerList.size();
  }
  char valueRoom[256];
  std::string largerValue;
  char* value = valueRoom;
  std::size_t valueSize = sizeof valueRoom;
  for (std::size_t at = 0; at < static_cast<std::size_t>(length);) {
    const char* name = names + at;
    const std::size_t nameLength = std::strlen(name);
    at += nameLength + 1;
    if (nameLength == 0) continue;
    for (;;) {
      const ssize_t got = side.get(name, value, valueSize);
      if (got >= 0) {
        out.push_back(
            {std::string(name, nameLength), std::string(value, static_cast<std::size_t>(got))});
        break;
      }
      if (errno == ENODATA) break;  // removed since it was listed
      if (errno != ERANGE) return errno;
      const ssize_t needed = side.get(name, nullptr, 0);
      if (needed < 0) return errno == ENODATA ? 0 : errno;
      largerValue.resize(static_cast<std::size_t>(needed) + 1);
      value = largerValue.data();
      valueSize = largerValue.size();
    }
  }
  return 0;
}

}  // namespace posix

using namespace posix;
using namespace fileSystemTexts;
using Operation = Error::Operation;

Result<std::vector<ExtendedAttribute>> PosixFileSystem::extendedAttributes(const fs::path& path) {
  std::vector<ExtendedAttribute> attributes;
  if (int err = readAttributes(AttributeSide::ofEntry(AT_FDCWD, path.native()), attributes);
      err != 0) {
    return failure(attributesFailedText, path, Operation::read, err);
  }
  return attributes;
}

}  // namespace tarvo
