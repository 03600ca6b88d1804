// Replacing a profile safely: faults on the way leave it as it was, and
// writers side by side lose nothing.
#include "host/replace.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/posix/sys.h"
#include "prfmod/profile.h"
#include "prfmod/status.h"
#include "profile/status.h"
#include "support/process.h"
#include "support/scratch.h"
#include "text/blocks.h"

namespace {

using testing_support::entries_of;
using testing_support::ProcessResult;
using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::start_child;
using testing_support::wait_child;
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
int fchmod_does_nothing(int, mode_t) { return 0; }
int fchown_fails(int, uid_t, gid_t) {
  errno = EPERM;
  return -1;
}
int fsetxattr_fails(int, const char*, const void*, size_t, int) {
  errno = EPERM;
  return -1;
}
ssize_t flistxattr_fails(int, char*, size_t) {
  errno = EIO;
  return -1;
}
int linkat_fails(int, const char*, int, const char*, int) {
  errno = EMLINK;
  return -1;
}
ssize_t pread_fails(int, void*, size_t, off_t) {
  errno = EIO;
  return -1;
}
// A file system without unnamed files.
int openat_without_tmpfile(int dirfd, const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ::openat(dirfd, path, flags, mode);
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
  void TearDown() override { prfmod::dos::reset_sys(); }
};

// What decides who may read or change a file, and which file it is.
struct Identity {
  ino_t ino;
  uid_t uid;
  gid_t gid;
  mode_t mode;
  bool operator==(const Identity& o) const {
    return ino == o.ino && uid == o.uid && gid == o.gid && mode == o.mode;
  }
};

Identity identity(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return Identity{st.st_ino, st.st_uid, st.st_gid, st.st_mode};
}

TEST_F(Faults, LeaveTheProfileAsItWas) {
  struct Case {
    const char* what;
    void (*inject)(prfmod::dos::SysCalls&);
    // Gives the profile what the fault needs; false when this process cannot.
    bool (*prepare)(const std::string& profile);
  };
  auto plain = [](const std::string&) { return true; };
  const Case cases[] = {
      {"no new file (unwritable directory)",
       [](prfmod::dos::SysCalls& s) { s.openat = openat_cannot_create; }, plain},
      {"the first write fails", [](prfmod::dos::SysCalls& s) { s.write = write_fails; }, plain},
      {"the disk fills up", [](prfmod::dos::SysCalls& s) { s.write = write_fills_up; }, plain},
      {"a read error while copying", [](prfmod::dos::SysCalls& s) { s.read = read_fails_later; }, plain},
      {"a read error while comparing", [](prfmod::dos::SysCalls& s) { s.pread = pread_fails; }, plain},
      {"fsync fails", [](prfmod::dos::SysCalls& s) { s.fsync = fsync_fails; }, plain},
      {"rename fails", [](prfmod::dos::SysCalls& s) { s.renameat = renameat_fails; }, plain},
      {"no unnamed files, and the rename fails",
       [](prfmod::dos::SysCalls& s) {
         s.openat = openat_without_tmpfile;
         s.renameat = renameat_fails;
       },
       plain},
      {"the new file cannot be named", [](prfmod::dos::SysCalls& s) { s.linkat = linkat_fails; }, plain},
      {"the mode cannot be set", [](prfmod::dos::SysCalls& s) { s.fchmod = fchmod_fails; }, plain},
      {"the mode does not take", [](prfmod::dos::SysCalls& s) { s.fchmod = fchmod_does_nothing; },
       [](const std::string& p) { return chmod(p.c_str(), 0640) == 0; }},
      {"the owner cannot be carried", [](prfmod::dos::SysCalls& s) { s.fchown = fchown_fails; },
       [](const std::string& p) { return chown(p.c_str(), 4321, 4322) == 0; }},
      {"an extended attribute cannot be carried",
       [](prfmod::dos::SysCalls& s) { s.fsetxattr = fsetxattr_fails; },
       [](const std::string& p) { return setxattr(p.c_str(), "user.origin", "test", 4, 0) == 0; }},
      {"the extended attributes cannot be listed",
       [](prfmod::dos::SysCalls& s) { s.flistxattr = flistxattr_fails; }, plain},
      {"no lock", [](prfmod::dos::SysCalls& s) { s.flock = flock_fails; }, plain},
      {"no descriptor for reading", [](prfmod::dos::SysCalls& s) { s.fcntl = dup_fails; }, plain},
  };
  const std::string before = big_profile();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string profile = dir.file("p.ini");
    write_file(profile, before);
    if (!c.prepare(profile)) {
      std::printf("skipped \"%s\": this process cannot prepare the profile for it\n", c.what);
      continue;
    }
    const Identity was = identity(profile);
    g_calls = 0;
    c.inject(prfmod::dos::sys());
    EXPECT_EQ(WinINI_WriteProfileString("s", "k", "2", profile.c_str()), 0);
    EXPECT_EQ(WinINI_WriteProfileString("s", nullptr, nullptr, profile.c_str()), 0);
    prfmod::dos::reset_sys();
    EXPECT_TRUE(read_file(profile) == before) << "the profile changed";
    EXPECT_TRUE(identity(profile) == was) << "the profile was replaced or its owner or mode changed";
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
  prfmod::dos::sys().write = write_in_dribbles;
  EXPECT_EQ(WinINI_WriteProfileString("s", "k", "2", profile.c_str()), 1);
  prfmod::dos::reset_sys();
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
  prfmod::dos::sys().fsync = second_fsync_fails;
  EXPECT_EQ(WinINI_WriteProfileString("s", "k", "2", profile.c_str()), 0);
  prfmod::dos::reset_sys();
  EXPECT_EQ(read_file(profile), "[s]\r\nk=2\r\n");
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

// Calls that would change the directory or wait for the disk.
int g_changes = 0;
int count_fsync(int fd) {
  ++g_changes;
  return ::fsync(fd);
}
int count_renameat(int a, const char* b, int c, const char* d) {
  ++g_changes;
  return ::renameat(a, b, c, d);
}
int count_linkat(int a, const char* b, int c, const char* d, int flags) {
  ++g_changes;
  return ::linkat(a, b, c, d, flags);
}
int count_creating_openat(int dirfd, const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE || (flags & O_CREAT)) ++g_changes;
  return ::openat(dirfd, path, flags, mode);
}

// A set or delete whose new profile would hold the old bytes leaves the
// profile alone: no new file, no rename, no sync, the same inode and times.
TEST(Unchanged, ACallThatChangesNoByteRewritesNothing) {
  struct Case {
    const char* what;
    std::string profile;
    const char* app;
    const char* key;
    const char* value;
    bool second_link = false;  // a change would split it, and is refused
  };
  const Case cases[] = {
      {"set to the value it has", "[s]\r\nk=1\r\n\r\n[t]\r\nj=2\r\n", "s", "k", "1"},
      {"set to the value it has, with a second hard link", "[s]\r\nk=1\r\n", "s", "k", "1", true},
      {"delete of a missing key, with a second hard link", "[s]\r\nk=1\r\n", "s", "j", nullptr, true},
      {"set to the value it has, in a profile of many blocks", big_profile(), "s", "k", "1"},
      {"delete of a missing key", "[s]\r\nk=1\r\n", "s", "j", nullptr},
      {"delete of a key in a missing section", "[s]\r\nk=1\r\n", "t", "k", nullptr},
      {"delete of a missing section", big_profile(), "t", nullptr, nullptr},
      {"delete in an empty profile", "", "s", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string profile = dir.file("p.ini");
    write_file(profile, c.profile);
    std::vector<std::string> entries = {"p.ini"};
    if (c.second_link) {
      ASSERT_EQ(link(profile.c_str(), dir.file("q.ini").c_str()), 0);
      entries.push_back("q.ini");
    }
    struct stat before;
    ASSERT_EQ(stat(profile.c_str(), &before), 0);
    usleep(2000);  // a rewrite would show in the times
    g_changes = 0;
    prfmod::dos::SysCalls& t = prfmod::dos::sys();
    t.fsync = count_fsync;
    t.renameat = count_renameat;
    t.linkat = count_linkat;
    t.openat = count_creating_openat;
    EXPECT_EQ(WinINI_WriteProfileString(c.app, c.key, c.value, profile.c_str()), 1);
    prfmod::dos::reset_sys();
    EXPECT_EQ(g_changes, 0) << "a new file, a rename or a sync";
    struct stat after;
    ASSERT_EQ(stat(profile.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_EQ(after.st_nlink, before.st_nlink);
    EXPECT_TRUE(read_file(profile) == c.profile);
    EXPECT_EQ(dir.entries(), entries);
  }
}

// A change to a profile with a second name would leave that name with the
// old content: refused, with both names as they were.
TEST(HardLinks, AChangeIsRefusedAndSplitsNothing) {
  ScratchDir dir;
  const std::string profile = dir.file("p.ini");
  write_file(profile, "[s]\r\nk=1\r\n");
  ASSERT_EQ(link(profile.c_str(), dir.file("q.ini").c_str()), 0);
  EXPECT_EQ(WinINI_WriteProfileString("s", "k", "2", profile.c_str()), 0);
  EXPECT_EQ(WinINI_WriteProfileString("s", nullptr, nullptr, profile.c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat(profile.c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 2u);
  EXPECT_EQ(read_file(profile), "[s]\r\nk=1\r\n");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"p.ini", "q.ini"}));
}

// Fake time for the lock wait: each pause moves the clock on at once.
long long g_fake_ms = 0;
int fake_clock(clockid_t, struct timespec* now) {
  now->tv_sec = static_cast<time_t>(g_fake_ms / 1000);
  now->tv_nsec = static_cast<long>(g_fake_ms % 1000) * 1000000;
  return 0;
}
int fake_sleep(const struct timespec* d, struct timespec*) {
  g_fake_ms += d->tv_sec * 1000 + d->tv_nsec / 1000000;
  return 0;
}
int flock_held_elsewhere(int fd, int op) {
  if (op & LOCK_EX) {
    errno = EWOULDBLOCK;
    return -1;
  }
  return ::flock(fd, op);
}

TEST_F(Faults, ALockHeldElsewhereIsWaitedForOnlySoLong) {
  ScratchDir dir;
  const std::string profile = dir.file("p.ini");
  write_file(profile, "[s]\r\nk=1\r\n");
  g_fake_ms = 1000000;
  prfmod::dos::SysCalls& t = prfmod::dos::sys();
  t.clock_gettime = fake_clock;
  t.nanosleep = fake_sleep;
  t.flock = flock_held_elsewhere;
  EXPECT_EQ(WinINI_WriteProfileString("s", "k", "2", profile.c_str()), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  const long long waited = g_fake_ms - 1000000;
  EXPECT_GE(waited, prfmod::dos::kLockWaitMs);
  EXPECT_LE(waited, prfmod::dos::kLockWaitMs + 1000) << "waited on past the bound";
  prfmod::dos::reset_sys();
  EXPECT_EQ(read_file(profile), "[s]\r\nk=1\r\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.ini"});
}

// What the directory held when the new content was first written.
std::vector<std::string> g_seen;
std::string g_dir;
ssize_t write_looking_at_the_directory(int fd, const void* buf, size_t count) {
  if (g_seen.empty()) g_seen = entries_of(g_dir);
  return ::write(fd, buf, count);
}

TEST_F(Faults, TheNewFileHasNoNameWhileItIsWritten) {
  struct Case {
    const char* what;
    bool tmpfile;
  };
  for (const Case& c : {Case{"unnamed new file", true}, Case{"no unnamed files here", false}}) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string profile = dir.file("p.ini");
    write_file(profile, "[s]\r\nk=1\r\n");
    g_seen.clear();
    g_dir = dir.path();
    prfmod::dos::sys().write = write_looking_at_the_directory;
    if (!c.tmpfile) prfmod::dos::sys().openat = openat_without_tmpfile;
    EXPECT_EQ(WinINI_WriteProfileString("s", "k", "2", profile.c_str()), 1);
    prfmod::dos::reset_sys();
    EXPECT_EQ(read_file(profile), "[s]\r\nk=2\r\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.ini"});
    if (c.tmpfile) {
      EXPECT_EQ(g_seen, std::vector<std::string>{"p.ini"});
    } else {
      ASSERT_EQ(g_seen.size(), 2u);
      EXPECT_EQ(g_seen[0].rfind(".prfmod-", 0), 0u) << "the named new file is hidden";
    }
  }
}

// A signal that ends the process, raised in the middle of the writing: an
// unnamed new file dies with the process; a named one holds the signal
// back until it has become the profile. Any such signal, not only SIGTERM.
int g_signal = SIGTERM;
ssize_t write_then_terminate(int fd, const void* buf, size_t count) {
  ssize_t n = ::write(fd, buf, count);
  kill(getpid(), g_signal);
  return n;
}

TEST_F(Faults, ATerminationMidWayLeavesNoFile) {
  struct Case {
    const char* what;
    bool tmpfile;
    const char* left;  // the value the profile holds after the child ended
  };
  const Case cases[] = {{"unnamed new file", true, "1"}, {"no unnamed files here", false, "2"}};
  for (int sig : {SIGTERM, SIGUSR1, SIGALRM, SIGPIPE})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + strsignal(sig));
      g_signal = sig;
      ScratchDir dir;
      const std::string profile = dir.file("p.ini");
      const std::string before = big_profile();
      write_file(profile, before);
      const ProcessResult child = wait_child(start_child({}, {}, -1, -1, [&] {
        prfmod::dos::sys().write = write_then_terminate;
        if (!c.tmpfile) prfmod::dos::sys().openat = openat_without_tmpfile;
        WinINI_WriteProfileString("s", "k", "2", profile.c_str());
      }));
      EXPECT_EQ(child.signal, sig);
      std::string want = before;
      want.replace(want.size() - 3, 1, c.left);
      EXPECT_TRUE(read_file(profile) == want) << "the profile is not " << c.left;
      EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.ini"});
    }
}

// ---- what other programs and the file system do meanwhile -------------------

// Another program that takes no lock renames its own file over the profile
// while the new content is written.
ssize_t write_while_another_renames(int fd, const void* buf, size_t count) {
  if (g_calls++ == 0) {
    testing_support::write_file(g_dir + "/other.new", "[s]\r\nk=theirs\r\n");
    EXPECT_EQ(rename((g_dir + "/other.new").c_str(), (g_dir + "/p.ini").c_str()), 0);
  }
  return ::write(fd, buf, count);
}
// Another program appends to the profile in place meanwhile.
ssize_t write_while_another_appends(int fd, const void* buf, size_t count) {
  if (g_calls++ == 0) {
    const int out = open((g_dir + "/p.ini").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    EXPECT_EQ(::write(out, "x=1\r\n", 5), 5);
    close(out);
  }
  return ::write(fd, buf, count);
}
// The directory cannot be opened for reading (mode 0300).
int openat_directory_unreadable(int dirfd, const char* path, int flags, mode_t mode) {
  if (std::strcmp(path, ".") == 0 && (flags & O_DIRECTORY) != 0 && (flags & O_TMPFILE) != O_TMPFILE) {
    errno = EACCES;
    return -1;
  }
  return ::openat(dirfd, path, flags, mode);
}
int syncfs_fails(int) {
  errno = EIO;
  return -1;
}
int count_syncfs(int fd) {
  ++g_calls;
  return ::syncfs(fd);
}
// The file system says the directory is append-only.
int statx_append_only(int dirfd, const char* path, int flags, unsigned int mask, struct statx* st) {
  const int rc = ::statx(dirfd, path, flags, mask, st);
  if (rc == 0 && S_ISDIR(st->stx_mode)) {
    st->stx_attributes |= STATX_ATTR_APPEND;
    st->stx_attributes_mask |= STATX_ATTR_APPEND;
  }
  return rc;
}

// Each of these ends the call with the status that says why, and leaves
// what the case says: the other program's file, or the profile as it was,
// and nothing beside it.
TEST_F(Faults, WhatOthersDoMeanwhileIsKeptAndTheStatusSaysWhy) {
  struct Case {
    const char* what;
    void (*inject)(prfmod::dos::SysCalls&);
    int result;
    int code;
    const char* left;  // the profile afterwards
  };
  const Case cases[] = {
      {"another program renames its file over the profile",
       [](prfmod::dos::SysCalls& s) { s.write = write_while_another_renames; }, 0, PRFMOD_REPLACED,
       "[s]\r\nk=theirs\r\n"},
      {"another program appends to the profile",
       [](prfmod::dos::SysCalls& s) { s.write = write_while_another_appends; }, 0, PRFMOD_REPLACED,
       "[s]\r\nk=1\r\nx=1\r\n"},
      {"a folder marked append-only", [](prfmod::dos::SysCalls& s) { s.statx = statx_append_only; }, 0,
       PRFMOD_DENIED_FOLDER, "[s]\r\nk=1\r\n"},
      {"a folder that cannot be read, on a file system that cannot be synced",
       [](prfmod::dos::SysCalls& s) {
         s.openat = openat_directory_unreadable;
         s.syncfs = syncfs_fails;
       },
       0, PRFMOD_FOLDER_SYNC, "[s]\r\nk=2\r\n"},
      {"a folder that cannot be read, synced through its file system",
       [](prfmod::dos::SysCalls& s) {
         s.openat = openat_directory_unreadable;
         s.syncfs = count_syncfs;
       },
       1, PRFMOD_OK, "[s]\r\nk=2\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string profile = dir.file("p.ini");
    write_file(profile, "[s]\r\nk=1\r\n");
    g_dir = dir.path();
    g_calls = 0;
    c.inject(prfmod::dos::sys());
    prfmod::status::begin();
    EXPECT_EQ(WinINI_WriteProfileString("s", "k", "2", profile.c_str()), c.result);
    prfmod_status st;
    prfmod_last_status(&st);
    prfmod::dos::reset_sys();
    EXPECT_EQ(st.code, c.code) << prfmod_code_name(st.code);
    EXPECT_EQ(read_file(profile), c.left);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.ini"});
    if (c.result == 1) {
      EXPECT_EQ(g_calls, 1) << "no sync of the file system";
    }
  }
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
        ok = WinINI_WriteProfileString("w", key.c_str(), std::to_string(r).c_str(), profile.c_str()) == 1 &&
             ok;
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

namespace {

// The reads of the host into memory, and those whose destination does not
// start on a cache line, where the kernel copies several times slower.
int g_reads = 0;
int g_misaligned = 0;

void count_read(const void* buf) {
  ++g_reads;
  if (reinterpret_cast<std::uintptr_t>(buf) % prfmod::dos::kBlockAlign != 0) ++g_misaligned;
}
ssize_t read_counted(int fd, void* buf, size_t count) {
  count_read(buf);
  return ::read(fd, buf, count);
}
ssize_t pread_counted(int fd, void* buf, size_t count, off_t offset) {
  count_read(buf);
  return ::pread(fd, buf, count, offset);
}

// Sections s000 to s099 of eight keys with 500-byte values: a profile of
// several read blocks, so that reads run on past the first.
std::string many_blocks() {
  std::string p;
  for (int s = 0; s < 100; ++s) {
    p += "[s" + std::to_string(1000 + s).substr(1) + "]\r\n";
    for (int k = 0; k < 8; ++k) p += "k" + std::to_string(k) + "=" + std::string(500, 'a' + k) + "\r\n";
  }
  return p;
}

// The same text in UTF-16LE with its mark: the bytes read are not the text.
std::string utf16le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

TEST(Alignment, EveryReadOfAProfileLandsOnACacheLine) {
  ScratchDir dir;
  const std::string path = dir.file("p.ini");
  const std::string last(500, 'h');
  const struct {
    const char* what;
    std::string profile;
    std::function<void()> call;
  } cases[] = {
      {"a read of the last key", many_blocks(),
       [&] {
         char value[600];
         EXPECT_EQ(WinINI_GetProfileString("s099", "k7", "", value, sizeof value, path.c_str()), 500);
       }},
      {"a read of the last key of a UTF-16 profile", utf16le(many_blocks()),
       [&] {
         char value[600];
         EXPECT_EQ(WinINI_GetProfileString("s099", "k7", "", value, sizeof value, path.c_str()), 500);
       }},
      // Compares the profile with what it would write, and writes nothing.
      {"a set to the value the key has", many_blocks(),
       [&] { EXPECT_EQ(WinINI_WriteProfileString("s099", "k7", last.c_str(), path.c_str()), 1); }},
      // Copies what comes before the change from the profile into the new file.
      {"a set that changes the last key", many_blocks(),
       [&] { EXPECT_EQ(WinINI_WriteProfileString("s099", "k7", "new", path.c_str()), 1); }},
      // Copies the pending content into the new file at the commit.
      {"a transaction's commit", many_blocks(),
       [&] {
         prfmod_txn* txn = prfmod_begin(0);
         ASSERT_NE(txn, nullptr);
         EXPECT_EQ(prfmod_write(txn, "s050", "k1", "new", path.c_str(), 0, nullptr, nullptr), 1);
         EXPECT_EQ(prfmod_write(txn, "s099", "k7", "new", path.c_str(), 0, nullptr, nullptr), 1);
         EXPECT_EQ(prfmod_commit(txn), 1);
         prfmod_end(txn);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path, c.profile);
    g_reads = g_misaligned = 0;
    prfmod::dos::sys().read = read_counted;
    prfmod::dos::sys().pread = pread_counted;
    c.call();
    prfmod::dos::reset_sys();
    EXPECT_GT(g_reads, 2);
    EXPECT_EQ(g_misaligned, 0) << "of " << g_reads << " reads";
  }
}

}  // namespace
