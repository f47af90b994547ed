// What a run that was killed part-way leaves: temporaries it noted in the
// run lock of a home (migration/run_lock.h) and made, then no process to
// own them. Made by a child process that takes the lock, notes and writes
// each file, and kills itself with SIGKILL, as the kill test does to runs.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "migration/run_lock.h"
#include "platform/posix_file_system.h"
#include "tests/support/test_home.h"

namespace tarvo::testing {

struct NotedTemporary {
  std::filesystem::path path;
  std::string bytes;
  bool made = true;         // false: noted, then killed before it was made
  std::string inside = {};  // when set, `path` is made as a folder holding this file
};

// True when the child did all of it and died of SIGKILL.
inline bool dieWithNotedTemporaries(const std::filesystem::path& home,
                                    const std::vector<NotedTemporary>& temporaries) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    PosixFileSystem files;
    auto lock = RunLock::take(files, home, std::chrono::milliseconds(0));
    if (!lock) ::_exit(3);
    for (const NotedTemporary& temporary : temporaries) {
      if (!(*lock)->noteMaking(temporary.path)) ::_exit(4);
      if (!temporary.made) continue;
      TestHome::writeFile(
          temporary.inside.empty() ? temporary.path : temporary.path / temporary.inside,
          temporary.bytes);
    }
    ::raise(SIGKILL);
    ::_exit(5);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace tarvo::testing
