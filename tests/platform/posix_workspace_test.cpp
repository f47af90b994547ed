/*
 * Builds small application bundles in a temporary home and checks how PosixWorkspace finds, opens
 * and starts them. The helpers write an Info.plist and, where a test needs one, an executable; the
 * workspace then gets the bundle's path or identifier. Started applications run on their own, so
 * the tests learn about them from files they write, which waitForFile polls for, and from /proc. A
 * program must therefore make its file only when everything the test will look at is in place.
 */
#include "platform/posix_workspace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/installed_apps_fixture.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using testing::DiscoveryTest;
using testing::TestHome;

// With an empty executable the CFBundleExecutable key is left out altogether, which is how the
// tests describe a bundle that names no program. Both values go into the XML as they are, so they
// must not contain characters such as < or &.
std::string infoPlist(std::string_view identifier, std::string_view executable = {}) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
      "\t<key>CFBundleIdentifier</key>\n\t<string>" +
      std::string(identifier) + "</string>\n";
  if (!executable.empty()) {
    out += "\t<key>CFBundleExecutable</key>\n\t<string>" + std::string(executable) + "</string>\n";
  }
  return out + "</dict>\n</plist>\n";
}

// The bundle gets an Info.plist and no program, which is enough to be found and opened but not to
// be started.
fs::path makeBundle(const fs::path& folder, const std::string& name, std::string_view identifier) {
  const fs::path bundle = folder / name;
  TestHome::writeFile(bundle / "Contents/Info.plist", infoPlist(identifier));
  return bundle;
}

void makeExecutable(const fs::path& path, const std::string& text) {
  TestHome::writeFile(path, text);
  // The permissions are replaced, not added to, and end as 0700.
  fs::permissions(path, fs::perms::owner_all);
}

// Waits, without a time assertion, for a file that a started process writes.
bool waitForFile(const fs::path& path) {
  // 1000 rounds of 10 ms make a limit of about ten seconds. That is long enough for a slow
  // machine, while a file that is already there costs no wait.
  for (int i = 0; i < 1000; ++i) {
    // Existence is all that is checked, so a writer that fills its file slowly has to write under
    // another name and rename it when done.
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(PosixWorkspaceFolders, DefaultFoldersInSearchOrder) {
  EXPECT_EQ(
      PosixWorkspace::defaultApplicationFolders("/home/u"),
      (std::vector<fs::path>{"/Applications", "/Applications/Setapp", "/home/u/Applications"}));
}

// The wrong candidates in "First" are named so that they sort before "Z.app", as digits and "A"
// do. A search in byte order meets each of them first and has to pass over it without giving up.
TEST_F(DiscoveryTest, LookupTakesFirstMatchInFolderThenByteOrder) {
  const fs::path first = home.home() / "First";
  const fs::path second = home.home() / "Second";
  const std::string id = "com.example.Viewer";
  makeBundle(second, "A.app", id);  // a later folder loses
  makeBundle(first, "b.app", id);   // "Z" < "b" < "z" in byte order
  const auto winner = makeBundle(first, "Z.app", id);
  makeBundle(first, "A.bundle", id);                 // not an application bundle
  makeBundle(first, "0.app", "com.example.viewer");  // letter case differs
  fs::create_directories(first / "1.app");           // no Info.plist
  TestHome::writeFile(first / "2.app/Contents/Info.plist", "<plist><dict>");  // does not parse
  TestHome::writeFile(first / "3.app", "a file, not a bundle");

  // The first folder does not exist, and the search must simply go on to the next one.
  PosixWorkspace search(files, {home.home() / "Missing", first, second});
  EXPECT_EQ(search.urlForApplication(id), winner);
  EXPECT_EQ(search.urlForApplication("com.example.Other"), std::nullopt);
  EXPECT_EQ(search.urlForApplication(""), std::nullopt);

  // With "Second" alone its bundle is found. This shows that it lost above through its place in
  // the list and not because something is wrong with it.
  PosixWorkspace secondOnly(files, {second});
  EXPECT_EQ(secondOnly.urlForApplication(id), second / "A.app");
}

TEST_F(DiscoveryTest, BundleOpensWhenItsFolderExists) {
  const auto good = makeBundle(home.applicationsFolder(), "Good.app", "com.example.Good");
  auto bundle = workspace.openBundle(good);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->url, good);
  ASSERT_TRUE(bundle->infoDictionary);
  EXPECT_EQ(*bundle->infoDictionary->find("CFBundleIdentifier")->asString(), "com.example.Good");

  // A bundle with no, a broken or an unexpected Info.plist still opens; just its infoDictionary is
  // empty. Callers must test that before they look up a key.
  const struct {
    const char* name;
    const char* info;  // nullptr: no Info.plist
  } noInformation[] = {
      {"Bare.app", nullptr},
      {"Broken.app", "<plist><dict><key>a</key>"},
      {"ArrayRoot.app", "<plist version=\"1.0\"><array/></plist>"},
  };
  for (const auto& c : noInformation) {
    const fs::path url = home.applicationsFolder() / c.name;
    fs::create_directories(url / "Contents");
    if (c.info) TestHome::writeFile(url / "Contents/Info.plist", c.info);
    bundle = workspace.openBundle(url);
    ASSERT_TRUE(bundle) << c.name;
    EXPECT_FALSE(bundle->infoDictionary) << c.name;
  }

  EXPECT_FALSE(workspace.openBundle(home.applicationsFolder() / "Missing.app"));
  TestHome::writeFile(home.applicationsFolder() / "File.app", "x");
  EXPECT_FALSE(workspace.openBundle(home.applicationsFolder() / "File.app"));
}

TEST_F(DiscoveryTest, OpenApplicationStartsItDetached) {
  const fs::path bundle = home.applicationsFolder() / "Viewer.app";
  const fs::path report = home.home() / "report.txt";
  TestHome::writeFile(bundle / "Contents/Info.plist", infoPlist("com.example.Viewer", "Viewer"));
  // Field 6 of /proc/PID/stat is the session; splitting at spaces works because the program name
  // in field 2, "Viewer", has none. $$ stays the number of the main shell even inside $(...). The
  // report is written as .tmp and then renamed, so waitForFile can never see half of it.
  makeExecutable(bundle / "Contents/MacOS/Viewer",
                 "#!/bin/sh\n"
                 "sid=$(cut -d' ' -f6 /proc/$$/stat)\n"
                 "in=$(readlink /proc/$$/fd/0) out=$(readlink /proc/$$/fd/1)"
                 " err=$(readlink /proc/$$/fd/2)\n"
                 "printf '%s\\n' $$ \"$sid\" \"$in\" \"$out\" \"$err\" \"$PWD\" > '" +
                     report.string() + ".tmp' && mv '" + report.string() + ".tmp' '" +
                     report.string() + "'\n");

  ASSERT_TRUE(workspace.openApplication(bundle));
  // The helper process has been reaped and the application is not our child.
  int status = 0;
  errno = 0;
  // With -1 any child would match, and ECHILD says that there is none at all. A helper left
  // unreaped would give its process number, and an application that is a direct child would give 0
  // while it runs.
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  ASSERT_TRUE(waitForFile(report));
  std::istringstream lines(TestHome::readFile(report));
  std::string pid, session, in, out, err, cwd;
  std::getline(lines, pid);
  std::getline(lines, session);
  std::getline(lines, in);
  std::getline(lines, out);
  std::getline(lines, err);
  std::getline(lines, cwd);
  // A process leads its session when the session number equals its own process number. It is then
  // cut off from the terminal and the signals of the session that started it.
  EXPECT_EQ(session, pid) << "the application leads its own session";
  EXPECT_NE(std::stol(pid), static_cast<long>(getsid(0)));
  EXPECT_EQ(in, "/dev/null");
  EXPECT_EQ(out, "/dev/null");
  EXPECT_EQ(err, "/dev/null");
  // Running in "/" keeps the application from holding the starter's working folder in use.
  EXPECT_EQ(cwd, "/");
}

// Descriptors of the test process without close-on-exec, as a process holds
// what it inherited or opened carelessly: both ends of a pipe and a file at a
// high number. Closed again when the object goes.
class LeakableDescriptors {
 public:
  // Nothing is reported from here: a step that fails leaves fewer than three entries, and
  // complete() tells. F_DUPFD gives the lowest free number from 300 up, and the duplicate is
  // without close-on-exec.
  LeakableDescriptors() {
    int ends[2];
    if (::pipe(ends) == 0) fds_.assign(ends, ends + 2);
    const int file = ::open("/dev/null", O_RDONLY);
    if (file >= 0) {
      const int high = ::fcntl(file, F_DUPFD, 300);
      if (high >= 0) fds_.push_back(high);
      ::close(file);
    }
  }
  ~LeakableDescriptors() {
    for (const int fd : fds_) ::close(fd);
  }
  // A copy would close the same numbers a second time, and by then they might belong to other
  // files.
  LeakableDescriptors(const LeakableDescriptors&) = delete;
  LeakableDescriptors& operator=(const LeakableDescriptors&) = delete;

  // If fcntl fails it returns -1, which has the FD_CLOEXEC bit set, so a descriptor that is not
  // open counts as incomplete as well.
  bool complete() const {
    return fds_.size() == 3 && std::all_of(fds_.begin(), fds_.end(), [](int fd) {
             return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0;
           });
  }

 private:
  std::vector<int> fds_;
};

// The descriptors open in process `pid`, as "NUMBER -> TARGET", in number order.
std::vector<std::string> openDescriptors(pid_t pid) {
  std::vector<std::pair<int, std::string>> found;
  for (const auto& entry : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd")) {
    // A descriptor may be closed between the listing and this read. With the error code it is
    // shown with an empty target instead of throwing.
    std::error_code ec;
    const fs::path target = fs::read_symlink(entry.path(), ec);
    found.emplace_back(std::stoi(entry.path().filename().string()), target.string());
  }
  // The numbers are sorted as integers, so 10 comes after 9 and not after 1.
  std::sort(found.begin(), found.end());
  std::vector<std::string> shown;
  for (const auto& [fd, target] : found) shown.push_back(std::to_string(fd) + " -> " + target);
  return shown;
}

TEST_F(DiscoveryTest, OpenApplicationHandsTheApplicationOnlyTheStandardStreams) {
  const fs::path fakeApp = fs::path(TARVO_TESTS_DIR) / "fake-app";
  if (!fs::exists(fakeApp)) GTEST_SKIP() << "no fake-app at " << fakeApp;
  const fs::path bundle = home.applicationsFolder() / "Viewer.app";
  const fs::path ready = home.home() / "ready";
  TestHome::writeFile(bundle / "Contents/Info.plist", infoPlist("com.example.Viewer", "Viewer"));
  fs::create_directories(bundle / "Contents/MacOS");
  fs::copy_file(fakeApp, bundle / "Contents/MacOS/Viewer");
  // The fake application stays until asked to quit, holding only what it was
  // given once it has made this file.
  TestHome::writeFile(bundle / "Contents/Resources/fake-app.args",
                      "--ready-file " + ready.string());

  std::shared_ptr<RunningApplication> started;
  {
    // The descriptors have to be open while the application starts, since that is when they would
    // be inherited. Closing them afterwards in the test changes nothing for a process that already
    // has its own.
    LeakableDescriptors leakable;
    ASSERT_TRUE(leakable.complete());
    ASSERT_TRUE(workspace.openApplication(bundle));
  }
  ASSERT_TRUE(waitForFile(ready));
  for (auto& app : workspace.runningApplications()) {
    if (app->bundleURL() == bundle) started = app;
  }
  ASSERT_NE(started, nullptr);

  EXPECT_EQ(openDescriptors(started->processIdentifier()),
            (std::vector<std::string>{"0 -> /dev/null", "1 -> /dev/null", "2 -> /dev/null"}));
  // The fake application would otherwise outlive the test.
  EXPECT_TRUE(started->terminate());
}

TEST_F(DiscoveryTest, OpenApplicationRefusesWhatCannotOrMustNotStart) {
  const fs::path marker = home.home() / "ran";
  // Every program installed below leaves the same marker when it runs, so one check at the end
  // covers all the cases.
  const std::string writesMarker = "#!/bin/sh\ntouch '" + marker.string() + "'\n";
  // Where a path could lead to a program, one really stands there: "../Escape" from Contents/MacOS
  // is Contents/Escape. The refusal is then due to the name and not to a missing file.
  const struct {
    const char* what;
    const char* executableKey;  // nullptr: no CFBundleExecutable
    const char* installAt;      // relative to the bundle; nullptr: nothing installed
  } cases[] = {
      {"no executable named", nullptr, "Contents/MacOS/App"},
      {"executable missing", "App", nullptr},
      {"parent folder", "..", nullptr},
      {"outside MacOS", "../Escape", "Contents/Escape"},
      {"a path", "Sub/App", "Contents/MacOS/Sub/App"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path bundle = home.applicationsFolder() / ("Case" + std::to_string(n++) + ".app");
    TestHome::writeFile(bundle / "Contents/Info.plist",
                        infoPlist("com.example.Case", c.executableKey ? c.executableKey : ""));
    if (c.installAt) makeExecutable(bundle / c.installAt, writesMarker);
    EXPECT_FALSE(workspace.openApplication(bundle)) << c.what;
  }
  // Not executable.
  const fs::path plain = home.applicationsFolder() / "Plain.app";
  TestHome::writeFile(plain / "Contents/Info.plist", infoPlist("com.example.Plain", "App"));
  TestHome::writeFile(plain / "Contents/MacOS/App", writesMarker);
  fs::permissions(plain / "Contents/MacOS/App", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(workspace.openApplication(plain));
  EXPECT_FALSE(workspace.openApplication(home.applicationsFolder() / "Missing.app"));

  // A program started by mistake runs beside the test, so it gets a moment to leave its marker
  // before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace tarvo
