// The prfmod command, run by root, against what another user of the machine
// can do to a profile: swap directory and file links while it works, point a
// link in a sticky directory at a root-only file, hold the lock, or hand it
// a file whose owner, ACL, attributes or links a rewrite could change. Each
// is refused or harmless.
//
// PRFMOD_SWAP_RUNS sets how many rewrites the link-swapping test makes
// (default three times PRFMOD_RACE_ROUNDS, whose default is 100).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "reliability/child.h"
#include "support/env.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

using reliability::ChildOptions;
using reliability::ProcessResult;
using reliability::run_prfmod;
using testing_support::entries_of;
using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;

constexpr uid_t kNobody = 65534;

// Everything about a file that a refused rewrite must leave as it was.
struct FileState {
  std::string bytes;
  struct stat st = {};
  bool same_as(const FileState& o) const {
    return bytes == o.bytes && st.st_ino == o.st.st_ino && st.st_uid == o.st.st_uid &&
           st.st_gid == o.st.st_gid && st.st_mode == o.st.st_mode && st.st_nlink == o.st.st_nlink &&
           st.st_mtim.tv_sec == o.st.st_mtim.tv_sec && st.st_mtim.tv_nsec == o.st.st_mtim.tv_nsec;
  }
};

FileState state_of(const std::string& path) {
  FileState s;
  EXPECT_EQ(lstat(path.c_str(), &s.st), 0) << path;
  s.bytes = read_file(path);
  return s;
}

// Whether the program `path` is installed.
bool have_tool(const char* path) { return access(path, X_OK) == 0; }

// ---- swapped links ---------------------------------------------------------

// A profile that says which directory it belongs in, with its end marked,
// so that a file moved from one directory into another, or cut short, shows.
std::string marked_profile(const std::string& home, const std::string& value) {
  std::string text = "[home]\r\ndir=" + home + "\r\n[s]\r\nk=" + value + "\r\n[bulk]\r\n";
  for (int i = 0; i < 2000; ++i) text += "line" + std::to_string(i) + "=text that stays\r\n";
  return text + "[end]\r\nhome=" + home + "\r\n";
}

// Whether `text` is a whole profile of `home`, with any value of k.
bool whole_profile_of(const std::string& text, const std::string& home) {
  const std::string head = "[home]\r\ndir=" + home + "\r\n[s]\r\nk=";
  const std::string end = "[end]\r\nhome=" + home + "\r\n";
  return text.compare(0, head.size(), head) == 0 && text.size() > end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Forks a process that points the symbolic link `link` at each of
// `targets` in turn, as fast as it can, replacing it in one step each time,
// until the pipe `stop_fd` ends; it then exits with 0 after at least one
// swap, having written the count of its swaps to `count_fd`. `stop_fd` is
// the non-blocking read end of a pipe whose write end `stop_writer` the
// swapper closes.
pid_t start_swapper(const std::string& link, const std::vector<std::string>& targets, int stop_fd,
                    int stop_writer, int count_fd) {
  return testing_support::start_child({}, ChildOptions{}, -1, -1, [&] {
    close(stop_writer);
    const std::string spare = link + ".swap";
    long swaps = 0;
    for (;;) {
      char c;
      if (read(stop_fd, &c, 1) == 0) break;  // non-blocking: 0 once the writer end is closed
      const std::string& target = targets[static_cast<std::size_t>(swaps) % targets.size()];
      unlink(spare.c_str());
      if (symlink(target.c_str(), spare.c_str()) != 0 || rename(spare.c_str(), link.c_str()) != 0) _exit(2);
      ++swaps;
    }
    ssize_t n = write(count_fd, &swaps, sizeof swaps);
    if (n != static_cast<ssize_t>(sizeof swaps) || swaps == 0) _exit(1);
  });
}

TEST(Attack, SwappedLinksNeverSteerTheRewriteOutOfItsDirectory) {
  const long runs = testing_support::env_count("PRFMOD_SWAP_RUNS",
                                               3 * testing_support::env_count("PRFMOD_RACE_ROUNDS", 100));
  ScratchDir top;
  // real/ and secret/ each hold a profile of their own; secret/ also holds
  // a file that no rewrite may touch. d is a directory link and f.ini a
  // file link, each flipped between the two all the time.
  ASSERT_EQ(mkdir(top.file("real").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(top.file("secret").c_str(), 0700), 0);
  write_file(top.file("real/p.ini"), marked_profile("real", "0"));
  write_file(top.file("secret/p.ini"), marked_profile("secret", "0"));
  write_file(top.file("secret/passwd"), "root:x:0:0:root:/root:/bin/sh\n");
  ASSERT_EQ(chmod(top.file("secret/p.ini").c_str(), 0600), 0);
  ASSERT_EQ(chmod(top.file("secret/passwd").c_str(), 0600), 0);
  ASSERT_EQ(symlink("real", top.file("d").c_str()), 0);
  ASSERT_EQ(symlink("d/p.ini", top.file("f.ini").c_str()), 0);
  const FileState passwd = state_of(top.file("secret/passwd"));
  const struct stat secret_before = state_of(top.file("secret/p.ini")).st;

  int stop[2], counts[2];
  ASSERT_EQ(pipe2(stop, O_CLOEXEC | O_NONBLOCK), 0);
  ASSERT_EQ(pipe2(counts, O_CLOEXEC), 0);
  std::vector<pid_t> swappers = {
      start_swapper(top.file("d"), {"secret", "real"}, stop[0], stop[1], counts[1]),
      start_swapper(top.file("f.ini"), {"secret/p.ini", "d/p.ini", "real/p.ini"}, stop[0], stop[1],
                    counts[1]),
  };
  close(stop[0]);
  close(counts[1]);

  long changed[2] = {0, 0}, refused = 0, escapes = 0, broken = 0, left = 0;
  for (long run = 0; run < runs; ++run) {
    const std::string path = top.file(run % 2 == 0 ? "d/p.ini" : "f.ini");
    ProcessResult o = run_prfmod({path, "s", "k=" + std::to_string(run + 1)});
    ASSERT_FALSE(o.timed_out);
    if (o.status != 0) ++refused;
    const std::string homes[2] = {"real", "secret"};
    for (int h = 0; h < 2; ++h) {
      const std::string text = read_file(top.file(homes[h] + "/p.ini"));
      if (whole_profile_of(text, homes[h])) {
        if (text.find("\r\nk=" + std::to_string(run + 1) + "\r\n") != std::string::npos) ++changed[h];
      } else if (whole_profile_of(text, homes[1 - h])) {
        ++escapes;
        ADD_FAILURE() << homes[1 - h] << "'s profile was renamed into " << homes[h] << "/ in run " << run;
        write_file(top.file(homes[h] + "/p.ini"), marked_profile(homes[h], "0"));
      } else {
        ++broken;
        ADD_FAILURE() << homes[h] << "/p.ini is not a whole profile after run " << run;
        write_file(top.file(homes[h] + "/p.ini"), marked_profile(homes[h], "0"));
      }
    }
    const std::vector<std::string> real = entries_of(top.file("real"));
    const std::vector<std::string> secret = entries_of(top.file("secret"));
    if (real != std::vector<std::string>{"p.ini"} || secret != std::vector<std::string>{"p.ini", "passwd"}) {
      ++left;
      ADD_FAILURE() << "a file was created in a profile's directory in run " << run;
    }
  }
  close(stop[1]);
  long swaps = 0;
  for (pid_t pid : swappers) {
    long n = 0;
    EXPECT_EQ(read(counts[0], &n, sizeof n), static_cast<ssize_t>(sizeof n));
    swaps += n;
    EXPECT_EQ(testing_support::wait_child(pid).status, 0) << "a swapper failed";
  }
  close(counts[0]);

  EXPECT_TRUE(state_of(top.file("secret/passwd")).same_as(passwd)) << "the file beside the profile changed";
  const struct stat secret_after = state_of(top.file("secret/p.ini")).st;
  EXPECT_EQ(secret_after.st_mode, secret_before.st_mode);
  EXPECT_EQ(secret_after.st_uid, secret_before.st_uid);
  EXPECT_EQ(escapes, 0);
  EXPECT_EQ(broken, 0);
  EXPECT_EQ(left, 0);
  EXPECT_GT(changed[0] + changed[1], 0) << "no rewrite got through";
  std::printf(
      "swapped links: %ld rewrites during %ld link swaps; changed real/p.ini %ld, secret/p.ini %ld, "
      "refused %ld; profiles moved to the other directory: %ld, not whole: %ld, runs leaving a file: %ld\n",
      runs, swaps, changed[0], changed[1], refused, escapes, broken, left);
}

// ---- a link in a sticky directory ------------------------------------------

// Sets fs.protected_symlinks for the test's duration and puts the old value
// back afterwards.
class ProtectedSymlinks {
 public:
  ProtectedSymlinks() {
    std::FILE* f = std::fopen(kPath, "r");
    if (f == nullptr) return;
    int c = std::fgetc(f);
    std::fclose(f);
    if (c < '0' || c > '2') return;
    saved_ = static_cast<char>(c);
    set_ = write('1');
  }
  ~ProtectedSymlinks() {
    if (set_) write(saved_);
  }
  bool set() const { return set_; }

 private:
  static constexpr const char* kPath = "/proc/sys/fs/protected_symlinks";
  static bool write(char value) {
    std::FILE* f = std::fopen(kPath, "w");
    if (f == nullptr) return false;
    bool ok = std::fputc(value, f) == value;
    return std::fclose(f) == 0 && ok;
  }
  char saved_ = '0';
  bool set_ = false;
};

TEST(Attack, ALinkInAStickyDirectoryIsNotFollowedWhereTheKernelForbidsIt) {
  if (geteuid() != 0) GTEST_SKIP() << "the attack is on root; this process is not root";
  ProtectedSymlinks protection;
  if (!protection.set()) GTEST_SKIP() << "fs.protected_symlinks cannot be set here";
  ScratchDir top;
  ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir(top.file("sticky").c_str(), 01777), 0);
  ASSERT_EQ(chmod(top.file("sticky").c_str(), 01777), 0);
  ASSERT_EQ(mkdir(top.file("private").c_str(), 0700), 0);
  const std::string secret = top.file("private/secret.ini");
  write_file(secret, "[Secret]\r\npassword=hunter2\r\n");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  const std::string link = top.file("sticky/shared.ini");
  ASSERT_EQ(symlink(secret.c_str(), link.c_str()), 0);
  ASSERT_EQ(lchown(link.c_str(), kNobody, kNobody), 0);
  // The kernel's own refusal, which the shell's `>>` meets.
  int fd = open(link.c_str(), O_WRONLY | O_APPEND);
  if (fd >= 0) close(fd);
  if (fd >= 0 || errno != EACCES) GTEST_SKIP() << "the kernel follows the link here despite the setting";

  const FileState before = state_of(secret);
  ProcessResult set = run_prfmod({link, "Secret", "password=owned"});
  EXPECT_EQ(set.status, 1);
  ProcessResult get = run_prfmod({link, "Secret", "password"});
  EXPECT_EQ(get.status, 1);
  EXPECT_EQ(get.out, "");
  EXPECT_TRUE(state_of(secret).same_as(before)) << "the root-only profile changed";
  EXPECT_EQ(entries_of(top.file("sticky")), std::vector<std::string>{"shared.ini"});
  EXPECT_EQ(entries_of(top.file("private")), std::vector<std::string>{"secret.ini"});
}

// ---- ACL and extended attributes -------------------------------------------

// What getfacl and getfattr say about `path`: its ACL and every extended
// attribute of every namespace this process may read, values in hex.
std::string acl_and_attributes(const std::string& path) {
  testing_support::ProcessResult acl =
      testing_support::run_process("/usr/bin/getfacl", {"-n", "--absolute-names", path});
  testing_support::ProcessResult attrs = testing_support::run_process(
      "/usr/bin/getfattr", {"-d", "-m", "-", "-e", "hex", "--absolute-names", path});
  EXPECT_EQ(acl.status, 0) << acl.err;
  EXPECT_EQ(attrs.status, 0) << attrs.err;
  return acl.out + attrs.out;
}

void run_tool(const char* tool, const std::vector<std::string>& args) {
  testing_support::ProcessResult r = testing_support::run_process(tool, args);
  ASSERT_EQ(r.status, 0) << tool << ": " << r.err;
}

TEST(Attack, ACLAndExtendedAttributesSurviveASet) {
  for (const char* tool :
       {"/usr/bin/setfacl", "/usr/bin/getfacl", "/usr/bin/setfattr", "/usr/bin/getfattr"}) {
    if (!have_tool(tool)) GTEST_SKIP() << tool << " is missing (scripts/install-deps installs acl and attr)";
  }
  ScratchDir dir;
  // A root:nogroup 0600 profile that one other user may read and write
  // through its ACL, and the group may not; with user attributes, one of
  // them empty. Beside it, a profile without an ACL in a directory whose
  // default ACL a new file would inherit.
  const std::string profile = dir.file("p.ini");
  write_file(profile, "[s]\r\nk=1\r\n");
  ASSERT_EQ(chmod(profile.c_str(), 0600), 0);
  ASSERT_EQ(chown(profile.c_str(), 0, kNobody), 0);
  run_tool("/usr/bin/setfacl", {"-m", "u:nobody:rw,g::---,m::rw", profile});
  run_tool("/usr/bin/setfattr", {"-n", "user.origin", "-v", "deployment 42", profile});
  run_tool("/usr/bin/setfattr", {"-n", "user.flag", profile});
  ASSERT_EQ(mkdir(dir.file("inherit").c_str(), 0755), 0);
  const std::string plain = dir.file("inherit/q.ini");
  write_file(plain, "[s]\r\nk=1\r\n");
  ASSERT_EQ(chmod(plain.c_str(), 0640), 0);
  run_tool("/usr/bin/setfacl", {"-d", "-m", "u:nobody:rwx", dir.file("inherit")});

  for (const std::string& path : {profile, plain}) {
    SCOPED_TRACE(path);
    const std::string meta = acl_and_attributes(path);
    const FileState before = state_of(path);
    ProcessResult o = run_prfmod({path, "s", "k=2"});
    EXPECT_EQ(o.status, 0);
    const FileState after = state_of(path);
    EXPECT_EQ(after.bytes, "[s]\r\nk=2\r\n");
    EXPECT_NE(after.st.st_ino, before.st.st_ino) << "not rewritten";
    EXPECT_EQ(after.st.st_mode, before.st.st_mode);
    EXPECT_EQ(after.st.st_uid, before.st.st_uid);
    EXPECT_EQ(after.st.st_gid, before.st.st_gid);
    EXPECT_EQ(acl_and_attributes(path), meta);
  }
  EXPECT_NE(acl_and_attributes(profile).find("user:65534:rw-"), std::string::npos);
  EXPECT_NE(acl_and_attributes(profile).find("user.origin"), std::string::npos);
}

// ---- owner, set-ID bits, hard links, the lock --------------------------------

// The cases that a rewrite would turn into another owner, lost set-ID bits,
// split links or a hang: refused with status 1, the profile byte for byte
// and in every attribute as it was, nothing left beside it. The owner's own
// profile, and root's, go through with their attributes.
TEST(Attack, ChangesThatWouldAlterOwnerModeOrLinksAreRefused) {
  if (!reliability::can_run_unprivileged()) GTEST_SKIP() << reliability::why_not_unprivileged();
  ScratchDir top;
  ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
  struct Case {
    const char* what;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool as_nobody;  // run by nobody in nobody's own directory
    bool hard_link;
    int status;
  };
  const Case cases[] = {
      {"root's profile in nobody's directory", 0, 0, 0644, true, false, 1},
      {"root's set-user-ID file in nobody's directory", 0, 0, 04755, true, false, 1},
      {"root's profile that nobody may write", 0, 0, 0666, true, false, 1},
      {"nobody's profile of a group nobody is not in", kNobody, 0, 0644, true, false, 1},
      {"a profile with a second hard link", 0, 0, 0644, false, true, 1},
      {"nobody's own profile", kNobody, kNobody, 0640, true, false, 0},
      {"root's set-user-ID file, changed by root", 0, 0, 04755, false, false, 0},
      {"a set-group-ID file of another group, changed by root", kNobody, 4322, 02750, false, false, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = top.file("d" + std::to_string(n++));
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    if (c.as_nobody) {
      ASSERT_EQ(chown(dir.c_str(), kNobody, kNobody), 0);
    }
    const std::string profile = dir + "/p.ini";
    write_file(profile, "[s]\r\nk=old\r\n");
    ASSERT_EQ(chown(profile.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(chmod(profile.c_str(), c.mode), 0);
    if (c.hard_link) {
      ASSERT_EQ(link(profile.c_str(), (dir + "/q.ini").c_str()), 0);
    }
    const std::vector<std::string> entries = entries_of(dir);
    const FileState before = state_of(profile);
    ChildOptions options{dir};
    options.unprivileged = c.as_nobody;
    ProcessResult o = run_prfmod({"p.ini", "s", "k=new"}, options);
    EXPECT_EQ(o.status, c.status);
    const FileState after = state_of(profile);
    if (c.status == 1) {
      EXPECT_TRUE(after.same_as(before)) << "the refused profile changed";
    } else {
      EXPECT_EQ(after.bytes, "[s]\r\nk=new\r\n");
      EXPECT_EQ(after.st.st_uid, c.uid);
      EXPECT_EQ(after.st.st_gid, c.gid);
      EXPECT_EQ(after.st.st_mode & 07777, c.mode);
    }
    EXPECT_EQ(entries_of(dir), entries) << "a file was left behind";
    if (c.hard_link) {
      EXPECT_EQ(read_file(dir + "/q.ini"), "[s]\r\nk=old\r\n");
    }
  }
}

TEST(Attack, AReaderHoldingTheLockDoesNotHangAWriter) {
  if (!have_tool("/usr/bin/flock")) GTEST_SKIP() << "flock(1) is missing (util-linux)";
  if (!reliability::can_run_unprivileged()) GTEST_SKIP() << reliability::why_not_unprivileged();
  ScratchDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string profile = dir.file("p.ini");
  write_file(profile, "[s]\r\nk=old\r\n");
  ASSERT_EQ(chmod(profile.c_str(), 0644), 0);
  // Any user who may read the profile can hold a lock on it, for as long
  // as they like.
  ChildOptions as_nobody;
  as_nobody.unprivileged = true;
  const pid_t holder = testing_support::start_child({}, as_nobody, -1, -1, [&] {
    // A process group of its own, so that flock and the command it runs go
    // together; its output goes nowhere, as the test's runner waits for
    // whatever holds it. -o: the lock stays with flock itself, not with the
    // command.
    if (setpgid(0, 0) != 0) _exit(126);
    execl("/usr/bin/flock", "flock", "-s", "-o", profile.c_str(), "sleep", "600",
          static_cast<char*>(nullptr));
    _exit(127);
  });
  ASSERT_GT(holder, 0);
  int fd = open(profile.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Until the holder has it. A holder that could not start (nobody may not
  // reach the scratch directory) ends the test rather than a wait for a lock
  // that nobody takes.
  bool holder_gone = false;
  while (!holder_gone && flock(fd, LOCK_EX | LOCK_NB) == 0) {
    flock(fd, LOCK_UN);
    holder_gone = waitpid(holder, nullptr, WNOHANG) == holder;
    usleep(1000);
  }
  close(fd);
  if (holder_gone) GTEST_SKIP() << "the lock holder could not run as nobody on " << profile;

  const FileState before = state_of(profile);
  ProcessResult set = run_prfmod({profile, "s", "k=new"}, ChildOptions{}, 120);
  ProcessResult get = run_prfmod({profile, "s", "k"}, ChildOptions{}, 120);
  kill(-holder, SIGKILL);
  testing_support::wait_child(holder);
  EXPECT_FALSE(set.timed_out) << "the writer hung on the lock";
  EXPECT_EQ(set.status, 1);
  EXPECT_EQ(get.out, "old\n") << "a reader waits for no lock";
  EXPECT_TRUE(state_of(profile).same_as(before));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.ini"});
  // Once the lock is free, the same set goes through.
  EXPECT_EQ(run_prfmod({profile, "s", "k=new"}).status, 0);
  EXPECT_EQ(read_file(profile), "[s]\r\nk=new\r\n");
}

}  // namespace
