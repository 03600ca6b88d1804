// Replacing a profile safely: faults on the way leave it as it was, and
// writers side by side lose nothing.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "dos/sys.h"
#include "prfmod/profile.h"
#include "support/scratch.h"

namespace {

using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;

// Calls made so far to the faulty entry; reset by each test.
int g_calls = 0;

ssize_t write_fails(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}
// The disk fills after the first block has gone out.
ssize_t write_fills_up(int fd, const void* buf, size_t count) {
  if (g_calls++ > 0) return write_fails(fd, buf, count);
  return ::write(fd, buf, count);
}
// Short writes and interruptions, which a writer must carry on through.
ssize_t write_in_dribbles(int fd, const void* buf, size_t count) {
  if (g_calls++ % 3 == 1) {
    errno = EINTR;
    return -1;
  }
  return ::write(fd, buf, count < 1000 ? count : 1000);
}
ssize_t read_fails_later(int fd, void* buf, size_t count) {
  if (g_calls++ > 0) {
    errno = EIO;
    return -1;
  }
  return ::read(fd, buf, count);
}
int fsync_fails(int) {
  errno = EIO;
  return -1;
}
// The file's sync works, the directory's does not.
int second_fsync_fails(int fd) { return g_calls++ > 0 ? fsync_fails(fd) : ::fsync(fd); }
int renameat_fails(int, const char*, int, const char*) {
  errno = EXDEV;
  return -1;
}
// No new file can be made in the directory, named or not.
int openat_cannot_create(int dirfd, const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE || (flags & O_CREAT)) {
    errno = EACCES;
    return -1;
  }
  return ::openat(dirfd, path, flags, mode);
}
int fchmod_fails(int, mode_t) {
  errno = EPERM;
  return -1;
}
int flock_fails(int, int) {
  errno = ENOLCK;
  return -1;
}
int dup_fails(int fd, int cmd, int arg) {
  if (cmd == F_DUPFD_CLOEXEC) {
    errno = EMFILE;
    return -1;
  }
  return ::fcntl(fd, cmd, arg);
}

// A profile of a few megabytes, so that the copy needs several reads and
// several writes, with the section to change near its end.
std::string big_profile() {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "key" + std::to_string(i) + "=some value\r\n";
  return "[a]\r\n" + text + "[s]\r\nk=1\r\n";
}

class Faults : public ::testing::Test {
 protected:
  void SetUp() override { g_calls = 0; }
  void TearDown() override { dos::reset_sys(); }
};

TEST_F(Faults, LeaveTheProfileAsItWas) {
  struct Case {
    const char* what;
    void (*inject)(dos::SysCalls&);
  };
  const Case cases[] = {
      {"no new file (unwritable directory)", [](dos::SysCalls& s) { s.openat = openat_cannot_create; }},
      {"the first write fails", [](dos::SysCalls& s) { s.write = write_fails; }},
      {"the disk fills up", [](dos::SysCalls& s) { s.write = write_fills_up; }},
      {"a read error while copying", [](dos::SysCalls& s) { s.read = read_fails_later; }},
      {"fsync fails", [](dos::SysCalls& s) { s.fsync = fsync_fails; }},
      {"rename fails", [](dos::SysCalls& s) { s.renameat = renameat_fails; }},
      {"the mode cannot be set", [](dos::SysCalls& s) { s.fchmod = fchmod_fails; }},
      {"no lock", [](dos::SysCalls& s) { s.flock = flock_fails; }},
      {"no descriptor for reading", [](dos::SysCalls& s) { s.fcntl = dup_fails; }},
  };
  const std::string before = big_profile();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string profile = dir.file("p.ini");
    write_file(profile, before);
    g_calls = 0;
    c.inject(dos::sys());
    EXPECT_EQ(WinINI_WriteProfileString("s", "k", "2", profile.c_str()), 0);
    EXPECT_EQ(WinINI_WriteProfileString("s", nullptr, nullptr, profile.c_str()), 0);
    dos::reset_sys();
    EXPECT_TRUE(read_file(profile) == before) << "the profile changed";
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.ini"});
    // Nothing is left in the way of the next call.
    EXPECT_EQ(WinINI_WriteProfileString("s", "k", "2", profile.c_str()), 1);
  }
}

TEST_F(Faults, ShortAndInterruptedWritesStillCompleteTheFile) {
  ScratchDir dir;
  const std::string profile = dir.file("p.ini");
  const std::string before = big_profile();
  write_file(profile, before);
  dos::sys().write = write_in_dribbles;
  EXPECT_EQ(WinINI_WriteProfileString("s", "k", "2", profile.c_str()), 1);
  dos::reset_sys();
  std::string want = before;
  want.replace(want.size() - 3, 1, "2");
  EXPECT_TRUE(read_file(profile) == want);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.ini"});
}

TEST_F(Faults, AFailedDirectorySyncIsReported) {
  // The new profile is in place by then; the call reports that it may not
  // survive a crash.
  ScratchDir dir;
  const std::string profile = dir.file("p.ini");
  write_file(profile, "[s]\r\nk=1\r\n");
  dos::sys().fsync = second_fsync_fails;
  EXPECT_EQ(WinINI_WriteProfileString("s", "k", "2", profile.c_str()), 0);
  dos::reset_sys();
  EXPECT_EQ(read_file(profile), "[s]\r\nk=2\r\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.ini"});
}

TEST_F(Faults, AFileSizeLimitFailsTheCallAndNotTheProcess) {
  ScratchDir dir;
  const std::string profile = dir.file("p.ini");
  const std::string before = big_profile();
  write_file(profile, before);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // SIGXFSZ keeps its default action, which would end the process.
    struct rlimit limit = {64 * 1024, 64 * 1024};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    _exit(WinINI_WriteProfileString("s", "k", "2", profile.c_str()) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(read_file(profile) == before);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.ini"});
}

TEST_F(Faults, AnUnwritableDirectoryRefusesTheTemporaryFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into any directory";
  ScratchDir dir;
  const std::string profile = dir.file("p.ini");
  write_file(profile, "[s]\r\nk=1\r\n");
  ASSERT_EQ(chmod(dir.path().c_str(), 0500), 0);
  EXPECT_EQ(WinINI_WriteProfileString("s", "k", "2", profile.c_str()), 0);
  EXPECT_EQ(read_file(profile), "[s]\r\nk=1\r\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.ini"});
}

TEST(Concurrency, WritersSideBySideLoseNoChange) {
  constexpr int kWriters = 4;
  constexpr int kRounds = 60;
  constexpr int kKeys = 3;
  ScratchDir dir;
  const std::string profile = dir.file("p.ini");
  // The section the writers change comes first; a check value stands last,
  // where a reader would miss it in a half-written file.
  write_file(profile, "[w]\r\n\r\n[z]\r\ncheck=whole\r\n");

  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      for (int r = 0; r < kRounds; ++r) {
        std::string key = "w" + std::to_string(w) + "k" + std::to_string(r % kKeys);
        ok = WinINI_WriteProfileString("w", key.c_str(), std::to_string(r).c_str(), profile.c_str()) == 1 && ok;
      }
      _exit(ok ? 0 : 1);
    }
    pids.push_back(pid);
  }
  // Meanwhile a reader always finds the whole profile at its name.
  int running = kWriters;
  int reads = 0;
  while (running > 0) {
    char value[64];
    EXPECT_EQ(WinINI_GetProfileString("z", "check", "", value, sizeof value, profile.c_str()), 5);
    ++reads;
    for (pid_t& pid : pids) {
      int status;
      if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        pid = 0;
        --running;
      }
    }
  }
  EXPECT_GT(reads, 0);
  for (int w = 0; w < kWriters; ++w) {
    for (int k = 0; k < kKeys; ++k) {
      std::string key = "w" + std::to_string(w) + "k" + std::to_string(k);
      int last = kRounds - 1 - (kRounds - 1 - k) % kKeys;
      char value[64];
      WinINI_GetProfileString("w", key.c_str(), "missing", value, sizeof value, profile.c_str());
      EXPECT_EQ(std::string(value), std::to_string(last)) << key;
    }
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.ini"});
}

}  // namespace
