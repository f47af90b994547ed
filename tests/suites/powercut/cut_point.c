// Preloaded into tarvo-migrate and the tools it starts by the power-cut test.
//
// Every call that links, renames, flushes or syncs passes a cut point. The
// points are counted across all the processes of one run, in the file named
// by TARVO_CUT_COUNTER. When TARVO_CUT_AT is N, the process stops itself
// (SIGSTOP) at the entry of the Nth call, before it is made, after writing
// the call's name to TARVO_CUT_MARK: the test then shuts the file system
// down as a power cut would. When TARVO_FAIL_FLUSH_AT is N, the Nth call
// that flushes (fsync, fdatasync, syncfs, sync_file_range with a wait)
// fails with EIO instead, as Linux reports write-back that failed. When
// TARVO_CUT_LOG names a file, each cut point appends "N CALL" to it, so that
// a test can choose among the points of a long run.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

// Counts one more call of the kind named by `counter` (an environment
// variable naming a file); the number of this call, or 0 when not counting.
static long next_count(const char* counter) {
  const char* path = getenv(counter);
  if (path == NULL || *path == '\0') return 0;
  int saved = errno;
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    errno = saved;
    return 0;
  }
  flock(fd, LOCK_EX);
  char text[32] = {0};
  ssize_t got = pread(fd, text, sizeof text - 1, 0);
  long n = got > 0 ? strtol(text, NULL, 10) : 0;
  n += 1;
  int length = snprintf(text, sizeof text, "%ld\n", n);
  if (ftruncate(fd, 0) == 0 && pwrite(fd, text, (size_t)length, 0) < 0) n = 0;
  close(fd);  // and with it the lock
  errno = saved;
  return n;
}

static long wanted(const char* name) {
  const char* text = getenv(name);
  return text != NULL ? strtol(text, NULL, 10) : 0;
}

// Appends "n call" to the file named by TARVO_CUT_LOG, when there is one.
static void log_point(long n, const char* call) {
  const char* path = getenv("TARVO_CUT_LOG");
  if (path == NULL || *path == '\0') return;
  int saved = errno;
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    char line[64];
    int length = snprintf(line, sizeof line, "%ld %s\n", n, call);
    if (length > 0) (void)write(fd, line, (size_t)length);  // one write: lines never mix
    close(fd);
  }
  errno = saved;
}

static void cut_point(const char* call) {
  long n = next_count("TARVO_CUT_COUNTER");
  if (n != 0) log_point(n, call);
  if (n == 0 || n != wanted("TARVO_CUT_AT")) return;
  const char* mark = getenv("TARVO_CUT_MARK");
  if (mark != NULL) {
    int fd = open(mark, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)write(fd, call, strlen(call));
      close(fd);
    }
  }
  raise(SIGSTOP);
}

// Whether this flush is the one to fail.
static int flush_fails(void) {
  long n = next_count("TARVO_FLUSH_COUNTER");
  return n != 0 && n == wanted("TARVO_FAIL_FLUSH_AT");
}

// The next definition of `name`, the C library's, into the function pointer
// at `function` (copied: C has no cast from an object pointer to a function).
static void look_up(const char* name, void* function, size_t size) {
  void* found = dlsym(RTLD_NEXT, name);
  memcpy(function, &found, size);
}

typedef int (*two_paths)(const char*, const char*);
typedef int (*two_at)(int, const char*, int, const char*);
typedef int (*link_at)(int, const char*, int, const char*, int);
typedef int (*rename_at2)(int, const char*, int, const char*, unsigned int);
typedef int (*on_fd)(int);

#define REAL(name, type) \
  static type real_##name = NULL; \
  if (real_##name == NULL) look_up(#name, &real_##name, sizeof real_##name)

int link(const char* from, const char* to) {
  REAL(link, two_paths);
  cut_point("link");
  return real_link(from, to);
}

int linkat(int fromdir, const char* from, int todir, const char* to, int flags) {
  REAL(linkat, link_at);
  cut_point("linkat");
  return real_linkat(fromdir, from, todir, to, flags);
}

int rename(const char* from, const char* to) {
  REAL(rename, two_paths);
  cut_point("rename");
  return real_rename(from, to);
}

int renameat(int fromdir, const char* from, int todir, const char* to) {
  REAL(renameat, two_at);
  cut_point("renameat");
  return real_renameat(fromdir, from, todir, to);
}

int renameat2(int fromdir, const char* from, int todir, const char* to, unsigned int flags) {
  REAL(renameat2, rename_at2);
  cut_point("renameat2");
  return real_renameat2(fromdir, from, todir, to, flags);
}

int fsync(int fd) {
  REAL(fsync, on_fd);
  cut_point("fsync");
  if (flush_fails()) {
    errno = EIO;
    return -1;
  }
  return real_fsync(fd);
}

int fdatasync(int fd) {
  REAL(fdatasync, on_fd);
  cut_point("fdatasync");
  if (flush_fails()) {
    errno = EIO;
    return -1;
  }
  return real_fdatasync(fd);
}

int syncfs(int fd) {
  REAL(syncfs, on_fd);
  cut_point("syncfs");
  if (flush_fails()) {
    errno = EIO;
    return -1;
  }
  return real_syncfs(fd);
}
