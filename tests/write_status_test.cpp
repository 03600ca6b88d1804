// prfmod_write says why: the code of every failure on the write path, on
// real files, with a fault in the host call table where a step cannot
// otherwise fail; and whether a call changed the profile, including the
// calls that change nothing but what the writer normalises, which write
// nothing and wait for no lock.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/posix/sys.h"
#include "prfmod/profile.h"
#include "prfmod/status.h"
#include "support/scratch.h"
#include "text/blocks.h"

namespace {

using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;

const std::string kProfile = "[a]\r\nx=1\r\n\r\n[s]\r\nk=1\r\n";

int fails_with(int err) {
  errno = err;
  return -1;
}
// The failures the host can be made to give.
ssize_t write_no_space(int, const void*, size_t) { return fails_with(ENOSPC); }
int fsync_io(int) { return fails_with(EIO); }
int g_fsyncs = 0;
int dir_fsync_io(int fd) { return g_fsyncs++ > 0 ? fsync_io(fd) : ::fsync(fd); }
int rename_denied(int, const char*, int, const char*) { return fails_with(EACCES); }
int openat_denied(int dirfd, const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE || (flags & O_CREAT)) return fails_with(EACCES);
  return ::openat(dirfd, path, flags, mode);
}
int open_denied(const char*, int, mode_t) { return fails_with(EACCES); }
int fchown_denied(int, uid_t, gid_t) { return fails_with(EPERM); }
int fchmod_denied(int, mode_t) { return fails_with(EPERM); }
int fsetxattr_denied(int, const char*, const void*, size_t, int) { return fails_with(EPERM); }
ssize_t read_io(int, void*, size_t) { return fails_with(EIO); }
int flock_held(int fd, int op) { return (op & LOCK_EX) ? fails_with(EWOULDBLOCK) : ::flock(fd, op); }
long long g_fake_ms = 0;
int fake_clock(clockid_t, struct timespec* ts) {
  ts->tv_sec = g_fake_ms / 1000;
  ts->tv_nsec = (g_fake_ms % 1000) * 1000000;
  return 0;
}
int fake_sleep(const struct timespec* d, struct timespec*) {
  g_fake_ms += d->tv_sec * 1000 + d->tv_nsec / 1000000;
  return 0;
}

prfmod_status last() {
  prfmod_status st;
  prfmod_last_status(&st);
  return st;
}

class WriteStatus : public ::testing::Test {
 protected:
  void TearDown() override { prfmod::dos::reset_sys(); }
};

// One failing call: the profile as it comes, a fault, the call, and the
// status it must leave. The profile is byte for byte as it was afterwards,
// with nothing beside it.
TEST_F(WriteStatus, EveryFailureHasItsCode) {
  struct Case {
    const char* what;
    std::string bytes;  // the profile's content ("" with no_file: none)
    const char* section;
    const char* key;
    const char* value;
    int code;
    bool host_error;                                            // a host error number comes with it
    std::int64_t offset;                                        // -1: none
    std::int64_t line;                                          // 0: none
    const char* name = "p.ini";                                 // the profile's name in the folder
    std::function<bool(const std::string&)> prepare = nullptr;  // false: cannot here
    void (*inject)(prfmod::dos::SysCalls&) = nullptr;
  };
  static const char kUtf16[] =
      "\xFF\xFE[\0s\0]\0\r\0\n\0k\0=\0"
      "1\0\r\0\n\0";
  const std::string utf16le(kUtf16, sizeof kUtf16 - 1);
  const std::string long_key(300, 'k');
  static const char kNul[] = "[s]\r\nk=1\r\nj=a\0b\r\n";
  const Case cases[] = {
      {"a null section", kProfile, nullptr, "k", "2", PRFMOD_BAD_CALL, false, -1, 0},
      {"a line break in the value", kProfile, "s", "k", "a\nb", PRFMOD_SET_LINE_BREAK, false, -1, 0},
      {"a Ctrl-Z in the section", kProfile, "s\x1a", "k", "2", PRFMOD_SET_LINE_BREAK, false, -1, 0},
      {"'=' in the key", kProfile, "s", "k=j", "2", PRFMOD_SET_KEY_EQUALS, false, -1, 0},
      {"a key line that reads as a header", kProfile, "s", "[k", "2]", PRFMOD_SET_HEADER, false, -1, 0},
      {"a key that puts = past character 255", kProfile, "s", long_key.c_str(), "2", PRFMOD_SET_TOO_LONG,
       false, -1, 0},
      {"not UTF-8 in a UTF-16 profile", utf16le, "s", "k", "\xff", PRFMOD_SET_NOT_UTF8, false, -1, 0},
      {"no such file", "", "s", "k", "2", PRFMOD_NO_FILE, true, -1, 0, "absent.ini"},
      {"no such folder", "", "s", "k", "2", PRFMOD_NO_FOLDER, true, -1, 0, "absent/p.ini"},
      {"a folder", "", "s", "k", "2", PRFMOD_NOT_REGULAR, true, -1, 0, "d",
       [](const std::string& p) { return mkdir(p.c_str(), 0755) == 0; }},
      {"a FIFO", "", "s", "k", "2", PRFMOD_NOT_REGULAR, true, -1, 0, "f",
       [](const std::string& p) { return mkfifo(p.c_str(), 0644) == 0; }},
      {"reading denied", kProfile, "s", "k", "2", PRFMOD_DENIED_READ, true, -1, 0, "p.ini", nullptr,
       [](prfmod::dos::SysCalls& s) { s.open = open_denied; }},
      {"a second hard link", kProfile, "s", "k", "2", PRFMOD_HARD_LINKS, true, -1, 0, "p.ini",
       [](const std::string& p) { return link(p.c_str(), (p + ".2").c_str()) == 0; }},
      {"the lock held for the whole wait", kProfile, "s", "k", "2", PRFMOD_LOCK_TIMEOUT, true, -1, 0, "p.ini",
       nullptr,
       [](prfmod::dos::SysCalls& s) {
         s.flock = flock_held;
         s.clock_gettime = fake_clock;
         s.nanosleep = fake_sleep;
       }},
      {"no new file in the folder", kProfile, "s", "k", "2", PRFMOD_DENIED_FOLDER, true, -1, 0, "p.ini",
       nullptr, [](prfmod::dos::SysCalls& s) { s.openat = openat_denied; }},
      {"the rename denied", kProfile, "s", "k", "2", PRFMOD_DENIED_FOLDER, true, -1, 0, "p.ini", nullptr,
       [](prfmod::dos::SysCalls& s) { s.renameat = rename_denied; }},
      {"the owner not carried", kProfile, "s", "k", "2", PRFMOD_DENIED_OWNER, true, -1, 0, "p.ini",
       [](const std::string& p) { return chown(p.c_str(), 4321, 4322) == 0; },
       [](prfmod::dos::SysCalls& s) { s.fchown = fchown_denied; }},
      {"the permission bits not carried", kProfile, "s", "k", "2", PRFMOD_DENIED_ACL, true, -1, 0, "p.ini",
       nullptr, [](prfmod::dos::SysCalls& s) { s.fchmod = fchmod_denied; }},
      {"an extended attribute not carried", kProfile, "s", "k", "2", PRFMOD_DENIED_ATTRS, true, -1, 0,
       "p.ini", [](const std::string& p) { return setxattr(p.c_str(), "user.origin", "t", 1, 0) == 0; },
       [](prfmod::dos::SysCalls& s) { s.fsetxattr = fsetxattr_denied; }},
      {"out of space", kProfile, "s", "k", "2", PRFMOD_NO_SPACE, true, -1, 0, "p.ini", nullptr,
       [](prfmod::dos::SysCalls& s) { s.write = write_no_space; }},
      {"the sync fails", kProfile, "s", "k", "2", PRFMOD_HOST_ERROR, true, -1, 0, "p.ini", nullptr,
       [](prfmod::dos::SysCalls& s) { s.fsync = fsync_io; }},
      {"a read error", kProfile, "s", "k", "2", PRFMOD_READ_ERROR, false, -1, 0, "p.ini", nullptr,
       [](prfmod::dos::SysCalls& s) { s.read = read_io; }},
      {"a NUL", std::string(kNul, sizeof kNul - 1), "s", "k", "2", PRFMOD_BAD_NUL, false, 13, 3},
      {"UTF-16 without its mark", std::string("[\0s\0]\0\r\0\n\0", 10), "s", "k", "2", PRFMOD_UTF16_NO_MARK,
       false, 1, 1},
      {"a CR inside a line", "[s]\r\nk=1\r\nj=a\rb\r\n", "s", "k", "2", PRFMOD_BAD_CR, false, 13, 3},
      {"text after the Ctrl-Z", "[s]\r\nk=1\r\n\x1a\x1ax", "s", "k", "2", PRFMOD_BAD_AFTER_EOF, false, 12, 0},
      {"malformed UTF-16", utf16le + std::string("\x00\xD8\r\0\n\0", 6), "s", "k", "2", PRFMOD_BAD_UTF16,
       false, -1, 3},
      // A change is refused for what follows its section too (a call that
      // changes nothing is not: see ACallThatChangesNothingReadsNoFurther).
      {"a CR inside a line after the section", "[s]\r\nk=1\r\n[t]\r\nj=a\rb\r\n", "s", "k", "2",
       PRFMOD_BAD_CR, false, 18, 4},
      {"a NUL after the section, a key deleted", std::string("[s]\r\nk=1\r\n[t]\r\nj=a\0b\r\n", 23), "s", "k",
       nullptr, PRFMOD_BAD_NUL, false, 18, 4},
      {"text after the Ctrl-Z after the section", "[s]\r\nk=1\r\n[t]\r\n\x1ax", "s", "k", "2",
       PRFMOD_BAD_AFTER_EOF, false, 16, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string path = dir.file(c.name);
    if (!c.bytes.empty()) write_file(path, c.bytes);
    if (c.prepare && !c.prepare(path)) {
      std::printf("skipped \"%s\": this process cannot prepare the profile for it\n", c.what);
      continue;
    }
    const std::vector<std::string> entries = dir.entries();
    g_fake_ms = 1000000;
    if (c.inject) c.inject(prfmod::dos::sys());
    EXPECT_EQ(prfmod_write(nullptr, c.section, c.key, c.value, path.c_str(), 0, nullptr, nullptr), 0);
    const prfmod_status st = last();
    prfmod::dos::reset_sys();
    EXPECT_STREQ(prfmod_code_name(st.code), prfmod_code_name(c.code));
    EXPECT_EQ(st.host_error != 0, c.host_error) << "host error " << st.host_error;
    EXPECT_EQ(st.offset, c.offset);
    EXPECT_EQ(st.line, c.line);
    EXPECT_EQ(st.changed, 0);
    if (!c.bytes.empty()) {
      EXPECT_TRUE(read_file(path) == c.bytes) << "the profile changed";
    }
    EXPECT_EQ(dir.entries(), entries);
    // The Windows-style call fails the same way.
    if (c.inject) c.inject(prfmod::dos::sys());
    g_fake_ms = 1000000;
    EXPECT_EQ(WinINI_WriteProfileString(c.section, c.key, c.value, path.c_str()), 0);
    prfmod::dos::reset_sys();
    EXPECT_EQ(last().code, c.code);
  }
}

// A sync of the folder that fails comes after the rename: the change is
// made, and the call says so and fails.
TEST_F(WriteStatus, AFailedFolderSyncIsReportedWithTheChangeMade) {
  ScratchDir dir;
  const std::string path = dir.file("p.ini");
  write_file(path, kProfile);
  g_fsyncs = 0;
  prfmod::dos::sys().fsync = dir_fsync_io;
  EXPECT_EQ(prfmod_write(nullptr, "s", "k", "2", path.c_str(), 0, nullptr, nullptr), 0);
  const prfmod_status st = last();
  EXPECT_EQ(st.code, PRFMOD_FOLDER_SYNC);
  EXPECT_EQ(st.host_error, EIO);
  EXPECT_EQ(read_file(path), "[a]\r\nx=1\r\n\r\n[s]\r\nk=2\r\n");
}

struct Identity {
  ino_t ino;
  struct timespec mtime;
  struct timespec ctime;
  bool operator==(const Identity& o) const {
    return ino == o.ino && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};
Identity identity(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return Identity{st.st_ino, st.st_mtim, st.st_ctim};
}

// `text` (ASCII) in UTF-16 of the given byte order, behind its mark.
std::string utf16(const std::string& text, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : text) out += big_endian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
  return out;
}

// Whether a call changed the profile: a change says so and is made; a call
// whose result differs only in what the writer normalises says it changed
// nothing and leaves the profile's bytes, inode and times. Each case runs
// on the profile in UTF-16 of either byte order too.
TEST_F(WriteStatus, ChangedOnlyWhenALineChanges) {
  struct Case {
    const char* what;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    bool changed;
    std::string after;  // when changed
  };
  const Case cases[] = {
      {"a new value", "[s]\r\nk=1\r\n", "s", "k", "2", true, "[s]\r\nk=2\r\n"},
      {"the same value", "[s]\r\nk=1\r\n", "s", "k", "1", false, ""},
      {"a key that is not there, deleted", "[s]\r\nk=1\r\n", "s", "j", nullptr, false, ""},
      {"a section that is not there, deleted", "[s]\r\nk=1\r\n", "t", nullptr, nullptr, false, ""},
      {"the same value before a final Ctrl-Z", "[s]\r\nk=1\r\n\x1a", "s", "k", "1", false, ""},
      {"the same value before Ctrl-Z bytes", "[s]\r\nk=1\r\n\x1a\x1a\x1a", "s", "j", nullptr, false, ""},
      {"the same value on a last line without a line end", "[s]\r\nk=1", "s", "k", "1", false, ""},
      {"... and a Ctrl-Z right after it", "[s]\r\nk=1\x1a", "s", "k", "1", false, ""},
      {"a new value before a final Ctrl-Z", "[s]\r\nk=1\r\n\x1a", "s", "k", "2", true, "[s]\r\nk=2\r\n"},
      {"a new key after a last line without a line end", "[s]\r\nk=1", "s", "j", "2", true,
       "[s]\r\nk=1\r\nj=2\r\n"},
      {"a deleted last line", "[s]\r\nk=1\r\nj=2", "s", "j", nullptr, true, "[s]\r\nk=1\r\n"},
      // CR LF and lone LF mixed, and runs of CRs before LF: all written as
      // CR LF, which changes no line.
      {"the same value, mixed line ends", "[s]\r\nk=1\nj=2\n", "s", "k", "1", false, ""},
      {"a key that is not there, deleted, mixed line ends", "[s]\nk=1\r\nj=2\n", "s", "x", nullptr, false,
       ""},
      {"a section that is not there, deleted, mixed line ends", "[s]\r\nk=1\nj=2\n", "t", nullptr, nullptr,
       false, ""},
      {"a new value, mixed line ends", "[s]\r\nk=1\nj=2\n", "s", "k", "2", true, "[s]\r\nk=2\r\nj=2\r\n"},
      {"the same value, CRs before LF", "[s]\r\r\nk=1\r\r\r\nj=2\r\n", "s", "k", "1", false, ""},
      {"a key that is not there, deleted, CRs before LF", "[s]\r\r\nk=1\r\r\n", "s", "x", nullptr, false, ""},
      {"a section that is not there, deleted, CRs before LF", "[s]\r\r\nk=1\r\r\n", "t", nullptr, nullptr,
       false, ""},
      {"a new value, CRs before LF", "[s]\r\r\nk=1\r\r\r\nj=2\r\n", "s", "k", "2", true,
       "[s]\r\nk=2\r\nj=2\r\n"},
      {"the same value, mixed line ends, Ctrl-Z and no last line end", "[s]\nk=1\r\r\nj=2\x1a", "s", "j", "2",
       false, ""},
      {"a deleted key, mixed line ends", "[s]\nk=1\r\r\nj=2\n", "s", "k", nullptr, true, "[s]\r\nj=2\r\n"},
      // Lines left out before a header that the rest then matches.
      {"a deleted section, another of its name next", "[s]\r\n[s]\r\nk=1\r\n", "s", nullptr, nullptr, true,
       "[s]\r\nk=1\r\n"},
      {"a deleted key, the next section the same as the rest", "[s]\r\nk=1\r\n[t]\r\nk=1\r\n", "s", "k",
       nullptr, true, "[s]\r\n[t]\r\nk=1\r\n"},
      // A last line ended by CRs and no LF: the rewrite's line end after it
      // is no change, nor are the CRs it takes the place of. CRs after the
      // last line end, which the rewrite drops, are none either.
      {"a key that is not there, deleted, a last line ended by a CR", "[s]\r", "s", "x", nullptr, false, ""},
      {"the same value, a last line ended by CRs", "[s]\nk=1\r\r", "s", "k", "1", false, ""},
      {"the same value, a last line ended by CRs, then Ctrl-Z", "[s]\r\nk=1\r\x1a", "s", "k", "1", false, ""},
      {"a new key after a last line ended by CRs", "[s]\r\r", "s", "k", "1", true, "[s]\r\nk=1\r\n"},
      {"the same value, CRs after the last line end", "[s]\r\nk=1\r\n\r", "s", "k", "1", false, ""},
      {"a new value, CRs after the last line end", "[s]\r\nk=1\r\n\r", "s", "k", "2", true, "[s]\r\nk=2\r\n"},
  };
  for (const Case& c : cases) {
    for (int form = 0; form < 3; ++form) {
      const bool big_endian = form == 2;
      SCOPED_TRACE(std::string(c.what) + (form == 0 ? "" : big_endian ? ", UTF-16 BE" : ", UTF-16 LE"));
      const std::string before = form == 0 ? c.before : utf16(c.before, big_endian);
      const std::string after = form == 0 ? c.after : utf16(c.after, big_endian);
      ScratchDir dir;
      const std::string path = dir.file("p.ini");
      write_file(path, before);
      const Identity was = identity(path);
      EXPECT_EQ(prfmod_write(nullptr, c.section, c.key, c.value, path.c_str(), 0, nullptr, nullptr), 1);
      EXPECT_EQ(last().changed, c.changed ? 1 : 0);
      EXPECT_EQ(last().code, PRFMOD_OK);
      if (c.changed) {
        EXPECT_TRUE(read_file(path) == after) << "the changed profile is not the expected bytes";
      } else {
        EXPECT_TRUE(read_file(path) == before) << "a call that changes no line rewrote the profile";
        EXPECT_TRUE(identity(path) == was)
            << "a call that changes no line replaced the profile or touched it";
      }
      EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.ini"});
    }
  }
}

// A call that has changed nothing by the header after its section reads
// no further: what a copy would lose after that header cannot be lost, as
// nothing is written, so it is not refused. What stands before that header,
// or in its line, is; so is anything in a profile that the call reads to
// its end, and anything after the section once the call changes a line.
// Where the blocks of the file end decides nothing.
TEST_F(WriteStatus, ACallThatChangesNothingReadsNoFurther) {
  struct Case {
    const char* what;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    int code;           // PRFMOD_OK: succeeds, changing nothing
    std::int64_t line;  // of the refusal
  };
  const std::size_t block = prfmod::dos::kReadBlock;
  // A section whose last line ends `at` bytes into the file.
  auto section_to = [](std::size_t at) {
    std::string s = "[s]\r\nk=1\r\n";
    while (s.size() + 12 < at) s += "pad=" + std::string(6, 'x') + "\r\n";
    return s + "p=" + std::string(at - s.size() - 4, 'y') + "\r\n";
  };
  const std::string nul = std::string("j=\0\r\n", 6);
  const Case cases[] = {
      {"a CR inside a line after the section, the same value", "[s]\r\nk=1\r\n[t]\r\nj=a\rb\r\n", "s", "k",
       "1", PRFMOD_OK, 0},
      {"a NUL after the section, an absent key deleted", "[s]\r\nk=1\r\n[t]\r\n" + nul, "s", "x", nullptr,
       PRFMOD_OK, 0},
      {"a NUL in the line after the header", "[s]\r\nk=1\r\n[t]\r\n" + nul.substr(2), "s", "k", "1",
       PRFMOD_OK, 0},
      {"text after the Ctrl-Z after the section", "[s]\r\nk=1\r\n[t]\x1ax", "s", "k", "1", PRFMOD_OK, 0},
      {"the header after the section across two blocks, a NUL after it",
       section_to(block - 2) + "[t]\r\n" + nul, "s", "k", "1", PRFMOD_OK, 0},
      {"the header after the section first in a block, a NUL after it", section_to(block) + "[t]\r\n" + nul,
       "s", "k", "1", PRFMOD_OK, 0},
      {"a NUL in the header after the section", std::string("[s]\r\nk=1\r\n[t]\0\r\n", 16), "s", "k", "1",
       PRFMOD_BAD_NUL, 3},
      {"a CR inside a line of the section", "[s]\r\nk=1\r\nj=a\rb\r\n[t]\r\n", "s", "k", "1", PRFMOD_BAD_CR,
       3},
      {"a NUL before the section", nul + "[s]\r\nk=1\r\n[t]\r\n", "s", "k", "1", PRFMOD_BAD_NUL, 1},
      {"no header after the section", "[s]\r\nk=1\r\n" + nul, "s", "k", "1", PRFMOD_BAD_NUL, 3},
      {"an absent section deleted", "[s]\r\n" + nul + "[t]\r\n", "u", nullptr, nullptr, PRFMOD_BAD_NUL, 2},
      {"a new value", "[s]\r\nk=1\r\n[t]\r\n" + nul, "s", "k", "2", PRFMOD_BAD_NUL, 4},
      {"a new key", "[s]\r\nk=1\r\n[t]\r\n" + nul, "s", "n", "2", PRFMOD_BAD_NUL, 4},
  };
  for (const Case& c : cases) {
    for (int form = 0; form < 2; ++form) {
      SCOPED_TRACE(std::string(c.what) + (form == 0 ? "" : ", UTF-16"));
      const std::string before = form == 0 ? c.before : utf16(c.before, false);
      ScratchDir dir;
      const std::string path = dir.file("p.ini");
      write_file(path, before);
      const Identity was = identity(path);
      EXPECT_EQ(prfmod_write(nullptr, c.section, c.key, c.value, path.c_str(), 0, nullptr, nullptr),
                c.code == PRFMOD_OK ? 1 : 0);
      const prfmod_status st = last();
      EXPECT_STREQ(prfmod_code_name(st.code), prfmod_code_name(c.code));
      EXPECT_EQ(st.line, c.line);
      EXPECT_EQ(st.changed, 0);
      EXPECT_TRUE(read_file(path) == before) << "the profile changed";
      EXPECT_TRUE(identity(path) == was) << "the profile was replaced or touched";
      EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.ini"});
    }
  }
}

// A call that changes nothing decides so without the lock, so another
// writer's lock, or a lock a reader holds, keeps it waiting not at all; and
// it works whatever would keep a rewrite from being made.
TEST_F(WriteStatus, ACallThatChangesNothingTakesNoLockAndNeedsNoRewrite) {
  struct Case {
    const char* what;
    std::function<bool(const std::string&)> prepare;
    void (*inject)(prfmod::dos::SysCalls&);
  };
  const Case cases[] = {
      {"another process's lock", [](const std::string&) { return true; },
       [](prfmod::dos::SysCalls& s) { s.flock = flock_held; }},
      {"a second hard link", [](const std::string& p) { return link(p.c_str(), (p + ".2").c_str()) == 0; },
       nullptr},
      {"another owner, which cannot be carried",
       [](const std::string& p) { return chown(p.c_str(), 4321, 4322) == 0; },
       [](prfmod::dos::SysCalls& s) { s.fchown = fchown_denied; }},
      {"a folder where no file can be made", [](const std::string&) { return true; },
       [](prfmod::dos::SysCalls& s) { s.openat = openat_denied; }},
  };
  // A final Ctrl-Z, mixed line ends, runs of CRs before LF: all are
  // normalised by a rewrite, and none is a change.
  for (const Case& c : cases) {
    for (const std::string before : {"[s]\r\nk=1\r\n\x1a", "[s]\nk=1\r\n", "[s]\r\r\nk=1\r\r\n"}) {
      SCOPED_TRACE(std::string(c.what) + ", on " + testing::PrintToString(before));
      ScratchDir dir;
      const std::string path = dir.file("p.ini");
      write_file(path, before);
      if (!c.prepare(path)) continue;
      // A reader's shared lock too.
      const int reader = open(path.c_str(), O_RDONLY);
      ASSERT_EQ(flock(reader, LOCK_SH), 0);
      g_fake_ms = 1000000;
      prfmod::dos::sys().clock_gettime = fake_clock;
      prfmod::dos::sys().nanosleep = fake_sleep;
      if (c.inject) c.inject(prfmod::dos::sys());
      EXPECT_EQ(prfmod_write(nullptr, "s", "k", "1", path.c_str(), 0, nullptr, nullptr), 1);
      EXPECT_EQ(last().changed, 0);
      EXPECT_EQ(prfmod_write(nullptr, "s", "absent", nullptr, path.c_str(), 0, nullptr, nullptr), 1);
      EXPECT_EQ(
          prfmod_write(nullptr, "absent", nullptr, nullptr, path.c_str(), PRFMOD_CHECK, nullptr, nullptr), 1);
      EXPECT_EQ(g_fake_ms, 1000000) << "a call that changes nothing waited";
      prfmod::dos::reset_sys();
      close(reader);
      EXPECT_TRUE(read_file(path) == before);
    }
  }
}

// The profile another writer replaced between this call's first look and
// its lock: the call starts again from the new profile, whose change it
// keeps.
std::string g_path;
int flock_after_another_writer(int fd, int op) {
  if ((op & LOCK_EX) && !g_path.empty()) {
    const std::string other = g_path;
    g_path.clear();
    prfmod::dos::reset_sys();  // the other writer runs unhindered
    EXPECT_EQ(WinINI_WriteProfileString("s", "other", "yes", other.c_str()), 1);
  }
  return ::flock(fd, op);
}

TEST_F(WriteStatus, AChangeFoundUnlockedIsMadeOnTheProfileTheLockFinds) {
  ScratchDir dir;
  g_path = dir.file("p.ini");
  const std::string path = g_path;
  write_file(path, "[s]\r\nk=1\r\n");
  prfmod::dos::sys().flock = flock_after_another_writer;
  EXPECT_EQ(prfmod_write(nullptr, "s", "k", "2", path.c_str(), 0, nullptr, nullptr), 1);
  EXPECT_EQ(last().code, PRFMOD_OK);
  EXPECT_EQ(read_file(path), "[s]\r\nk=2\r\nother=yes\r\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.ini"});
}

}  // namespace
