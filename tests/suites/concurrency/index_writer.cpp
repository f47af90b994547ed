// index-writer INDEX COUNT INTERVAL_MS PREFIX: another program that writes a
// Library manifest while migrations run. COUNT times, INTERVAL_MS apart, it
// adds the entry { fileName = "PREFIX-N"; } to the array in INDEX, and
// writes it as a careful writer of a shared file does: it locks the file
// (flock, exclusive), makes sure after the lock that it still has the file
// at INDEX, reads it, and replaces it atomically (a new file renamed over
// it) before it lets the lock go. Exit status 0 when every entry was added;
// 1, with a line on standard error, when INDEX could not be read or written.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "plist/plist.h"

namespace {

int fail(const std::string& why) {
  std::fprintf(stderr, "index-writer: %s\n", why.c_str());
  return 1;
}

bool readAll(int fd, std::string& bytes) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) return false;
    if (got == 0) return true;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

bool writeAll(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  const bool flushed = ::fsync(fd) == 0;
  return ::close(fd) == 0 && flushed;
}

// Adds one entry; false with `why` set when INDEX cannot be read or written.
bool addEntry(const std::string& index, const std::string& name, std::string& why) {
  for (;;) {
    const int fd = ::open(index.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      why = "cannot open " + index;
      return false;
    }
    struct stat locked, named;
    if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &locked) != 0) {
      ::close(fd);
      why = "cannot lock " + index;
      return false;
    }
    // Replaced while this writer waited for the lock: the new file it is.
    if (::stat(index.c_str(), &named) != 0 || named.st_ino != locked.st_ino ||
        named.st_dev != locked.st_dev) {
      ::close(fd);
      continue;
    }
    std::string bytes;
    tarvo::Result<tarvo::plist::Parsed> parsed =
        readAll(fd, bytes) ? tarvo::plist::parse(bytes)
                           : tarvo::Result<tarvo::plist::Parsed>(tarvo::Error{"unreadable", 0});
    tarvo::plist::Array* entries = parsed ? parsed->root.asArray() : nullptr;
    if (entries == nullptr) {
      ::close(fd);
      why = index + " does not hold an array";
      return false;
    }
    tarvo::plist::Dictionary entry;
    entry.set("fileName", tarvo::plist::Value(name));
    entries->push_back(tarvo::plist::Value(std::move(entry)));
    const std::string written = index + ".index-writer";
    const bool replaced = writeAll(written, tarvo::plist::writeXml(parsed->root)) &&
                          ::rename(written.c_str(), index.c_str()) == 0;
    ::close(fd);  // and with it the lock
    if (!replaced) why = "cannot replace " + index;
    return replaced;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return fail("usage: index-writer INDEX COUNT INTERVAL_MS PREFIX");
  const std::string index = argv[1];
  const int count = std::atoi(argv[2]);
  const int interval = std::atoi(argv[3]);
  const std::string prefix = argv[4];
  for (int i = 1; i <= count; ++i) {
    std::string why;
    if (!addEntry(index, prefix + "-" + std::to_string(i), why)) return fail(why);
    std::this_thread::sleep_for(std::chrono::milliseconds(interval));
  }
  return 0;
}
