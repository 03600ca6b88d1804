// The prfmod command, run by root, against what another user of the machine
// can plant for it: a profile with holes that would fill the disk, a FIFO
// that never delivers, a file renamed over the profile during its copy by a
// program that takes no lock, an append-only folder, a folder that cannot
// be read, a symbolic link that only its own folder resolves, and an
// output pipe closed early. Each ends in bounded time and space, with the
// status the manual gives, and leaves nothing behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "reliability/child.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

using reliability::ChildOptions;
using reliability::run_prfmod;
using testing_support::entries_of;
using testing_support::ProcessResult;
using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;

constexpr uid_t kNobody = 65534;

bool have_tool(const char* path) { return access(path, X_OK) == 0; }

struct stat stat_of(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

bool same_inode_and_times(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// ---- the bytes written before a refusal --------------------------------------

// Runs prfmod with `args` in `cwd` under strace and returns how many bytes
// it wrote to files (every descriptor but the standard streams), or -1
// when strace cannot trace it here.
long long bytes_written(const std::vector<std::string>& args, const std::string& cwd,
                        ProcessResult* outcome) {
  const std::string log = cwd + "/../strace.log";
  std::vector<std::string> argv = {
      "/usr/bin/strace",        "-f", "-qq", "-e", "trace=write,pwrite64,writev,pwritev", "-o", log,
      reliability::prfmod_exe()};
  argv.insert(argv.end(), args.begin(), args.end());
  *outcome = testing_support::run_child(argv, ChildOptions{cwd}, 120);
  std::FILE* f = std::fopen(log.c_str(), "r");
  if (f == nullptr) return -1;
  long long total = 0;
  char line[4096];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    const std::string l = line;
    const std::size_t call = l.find("write");
    const std::size_t open = l.find('(', call);
    const std::size_t result = l.rfind("= ");
    if (call == std::string::npos || open == std::string::npos || result == std::string::npos) continue;
    const int fd = std::atoi(l.c_str() + open + 1);
    const long long n = std::atoll(l.c_str() + result + 2);
    if (fd > 2 && n > 0) total += n;
  }
  std::fclose(f);
  unlink(log.c_str());
  return total;
}

// A profile that must be refused for its NUL bytes is never copied past
// them: one with holes (10 GiB long, a few KB on the disk) is refused before
// a byte is written, and a dense one costs no more than the bytes before
// the block that holds the NUL.
TEST(Planted, AProfileThatMustBeRefusedIsNotCopiedFirst) {
  if (!have_tool("/usr/bin/strace")) GTEST_SKIP() << "strace is missing (scripts/install-deps installs it)";
  const std::string head = "[S]\r\nk=old\r\n";
  const std::string tail = "\r\n[T]\r\nz=1\r\n";
  struct Case {
    const char* what;
    long long hole;          // bytes of hole after the head; 0 for none
    std::size_t dense;       // bytes of text after the head, before a NUL
    long long most_written;  // the bound
  };
  const Case cases[] = {
      {"a 10 GiB profile of holes", 10LL << 30, 0, 1 << 20},
      {"a 300 MB profile of holes", 300LL << 20, 0, 1 << 20},
      {"a dense profile of 5 MB with a NUL at its end", 0, 5u << 20, 5LL << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir top;
    const std::string dir = top.file("d");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const std::string profile = dir + "/sp.ini";
    std::string text = head;
    if (c.dense > 0) text += std::string(c.dense, 'a') + std::string("\0", 1);
    write_file(profile, text);
    if (c.hole > 0) {
      ASSERT_EQ(truncate(profile.c_str(), static_cast<off_t>(head.size() + c.hole)), 0);
      int fd = open(profile.c_str(), O_WRONLY | O_APPEND);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
      close(fd);
    }
    const struct stat before = stat_of(profile);
    ProcessResult o;
    const long long written = bytes_written({"sp.ini", "S", "k=new"}, dir, &o);
    if (written < 0 || o.status > 1)
      GTEST_SKIP() << "strace cannot trace prfmod here (status " << o.status << ")";
    EXPECT_EQ(o.status, 1);
    EXPECT_LE(written, c.most_written);
    EXPECT_TRUE(same_inode_and_times(stat_of(profile), before)) << "the refused profile changed";
    EXPECT_EQ(entries_of(dir), std::vector<std::string>{"sp.ini"});
    std::printf("%s: %lld bytes written before the refusal\n", c.what, written);
  }
}

// ---- FIFOs -----------------------------------------------------------------

// Another user's FIFO in the profile's place, held open for writing: a read
// gives up after the bound of 20 seconds as on a profile that cannot be
// read (the default, or status 1), and so does a listing. (A long test: it
// waits the bound for real.)
TEST(Planted, AFifoHeldOpenWithoutDataEndsTheReadWithinTheBound) {
  ScratchDir dir;
  const std::string fifo = dir.file("app.ini");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  const int held = open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // as `exec 3<>app.ini` does
  ASSERT_GE(held, 0);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {{fifo, "S", "k", "dflt"}, 0, "dflt\n"},
      {{fifo, "S", "k"}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    const auto start = std::chrono::steady_clock::now();
    ProcessResult o = run_prfmod(c.args, ChildOptions{}, 90);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(o.timed_out) << "the read hung on the FIFO";
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    std::printf("a read of a FIFO held open without data ended after %.1f s\n", s);
  }
  close(held);
}

// The caller's own pipes keep working: a FIFO whose writer delivers a
// profile, however slowly within the bound, is read whole.
TEST(Planted, AFifoThatDeliversIsRead) {
  ScratchDir dir;
  const std::string fifo = dir.file("app.ini");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  const int held = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  std::thread writer([held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string text = "[S]\r\nk=FROMFIFO\r\n";
    EXPECT_EQ(write(held, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    close(held);
  });
  ProcessResult o = run_prfmod({fifo, "S", "k", "dflt"}, ChildOptions{}, 60);
  writer.join();
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "FROMFIFO\n");
}

// ---- a file renamed over the profile during its copy -------------------------

// The open descriptor of `pid` that names a file in `dir` other than
// `profile`: its new file, named or not.
bool has_new_file(pid_t pid, const std::string& dir, const std::string& profile) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const std::string& name : entries_of(fds)) {
    char target[4096];
    const ssize_t n = readlink((fds + "/" + name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string t(target, static_cast<std::size_t>(n));
    if (t.compare(0, dir.size() + 1, dir + "/") == 0 && t != profile) return true;
  }
  return false;
}

// Another program that takes no lock (an editor, mv) renames its own file
// over the profile while prfmod copies it: prfmod fails with status 1, the
// other program's file stays, and nothing of prfmod's is left. The writer
// is stopped right after its new file exists, so that the rename falls
// into the copy every time.
TEST(Planted, AFileRenamedOverTheProfileDuringTheCopyStays) {
  if (access("/proc/self/fd", R_OK) != 0) GTEST_SKIP() << "no /proc to watch the writer through";
  ScratchDir dir;
  const std::string profile = dir.file("big.ini");
  std::string big = "[S]\r\nk=old\r\n[bulk]\r\n";
  while (big.size() < (32u << 20)) big += "line=some text that stays as it is, many times over\r\n";
  const std::string other = "[S]\r\nk=old\r\n[Z]\r\nmine=the other program's\r\n";
  for (int round = 0;; ++round) {
    ASSERT_LT(round, 20) << "the writer never got to its copy before it ended";
    write_file(profile, big);
    write_file(dir.file("other.new"), other);
    const pid_t pid = reliability::start_prfmod({"big.ini", "S", "k=x"}, ChildOptions{dir.path()});
    ASSERT_GT(pid, 0);
    bool caught = false;
    while (!caught && waitpid(pid, nullptr, WNOHANG) == 0) {
      caught = has_new_file(pid, dir.path(), profile);
      if (caught) kill(pid, SIGSTOP);
    }
    if (!caught) continue;  // it ended first: the machine was too quick for the watch
    ASSERT_EQ(rename(dir.file("other.new").c_str(), profile.c_str()), 0);
    kill(pid, SIGCONT);
    ProcessResult o = testing_support::wait_child(pid);
    EXPECT_EQ(o.status, 1) << "the other program's change was undone";
    EXPECT_TRUE(read_file(profile) == other) << "the profile is not the other program's file";
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"big.ini"});
    return;
  }
}

// ---- append-only folders and files -------------------------------------------

// Clears the append-only flag of its paths when it goes, so that a failed
// test still leaves a folder that can be removed.
class AppendOnly {
 public:
  explicit AppendOnly(std::vector<std::string> paths) : paths_(std::move(paths)) {
    for (const std::string& p : paths_) {
      ok_ = ok_ && testing_support::run_child({"/usr/bin/chattr", "+a", p}, ChildOptions{}, 30).status == 0;
    }
  }
  ~AppendOnly() {
    for (const std::string& p : paths_)
      testing_support::run_child({"/usr/bin/chattr", "-a", p}, ChildOptions{}, 30);
  }
  bool ok() const { return ok_; }

 private:
  std::vector<std::string> paths_;
  bool ok_ = true;
};

// In a folder marked append-only, a new file could get a name but never
// the profile's, nor lose its own; an append-only profile cannot be
// renamed over. Each set is refused with status 1 before anything is
// made: the folder holds what it held.
TEST(Planted, AnAppendOnlyFolderOrProfileIsRefusedWithNothingLeft) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may mark a file append-only";
  if (!have_tool("/usr/bin/chattr")) GTEST_SKIP() << "chattr is missing (e2fsprogs)";
  struct Case {
    const char* what;
    bool folder;
  };
  for (const Case& c : {Case{"an append-only folder", true}, Case{"an append-only profile", false}}) {
    SCOPED_TRACE(c.what);
    ScratchDir top;
    const std::string dir = top.file("ad");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const std::string profile = dir + "/p.ini";
    write_file(profile, "[S]\r\nk=old\r\n");
    AppendOnly mark({c.folder ? dir : profile});
    if (!mark.ok()) GTEST_SKIP() << "the file system under " << top.path() << " has no append-only flag";
    const struct stat before = stat_of(profile);
    ProcessResult o = run_prfmod({"p.ini", "S", "k=new"}, ChildOptions{dir});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(read_file(profile), "[S]\r\nk=old\r\n");
    EXPECT_TRUE(same_inode_and_times(stat_of(profile), before));
    EXPECT_EQ(entries_of(dir), std::vector<std::string>{"p.ini"}) << "a file was left behind";
  }
}

// ---- a folder that cannot be read ---------------------------------------------

// A folder its owner may write and search but not read (0300) cannot be
// opened to be synced; the rename in it is made to last all the same
// (through its file system), and the set gives status 0. Seen through
// strace: after the rename, a sync that succeeds.
TEST(Planted, AFolderThatCannotBeReadIsSyncedAfterTheRename) {
  if (!have_tool("/usr/bin/strace")) GTEST_SKIP() << "strace is missing (scripts/install-deps installs it)";
  if (!reliability::can_run_unprivileged()) GTEST_SKIP() << reliability::why_not_unprivileged();
  ScratchDir top;
  ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
  const std::string logs = top.file("logs");
  const std::string dir = top.file("d");
  ASSERT_EQ(mkdir(logs.c_str(), 0777), 0);
  ASSERT_EQ(chmod(logs.c_str(), 0777), 0);
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  write_file(dir + "/p.ini", "[S]\r\nk=old\r\n");
  if (geteuid() == 0) {
    ASSERT_EQ(chown((dir + "/p.ini").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown(dir.c_str(), kNobody, kNobody), 0);
  }
  ChildOptions as_nobody{dir};
  as_nobody.unprivileged = true;
  as_nobody.without_leak_check = true;  // strace traces it
  ASSERT_EQ(chmod(dir.c_str(), 0300), 0);
  const std::string log = logs + "/strace.log";
  ProcessResult o = testing_support::run_child(
      {"/usr/bin/strace", "-f", "-qq", "-e", "trace=openat,renameat,renameat2,fsync,fdatasync,syncfs", "-o",
       log, reliability::prfmod_exe(as_nobody), "p.ini", "S", "k=new"},
      as_nobody, 60);
  ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
  const std::string trace = read_file(log);
  if (trace.find("renameat") == std::string::npos) GTEST_SKIP() << "strace cannot trace prfmod here";
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(read_file(dir + "/p.ini"), "[S]\r\nk=new\r\n");
  const std::size_t rename = trace.find("renameat");
  const std::size_t synced = std::min(trace.find("fsync(", rename), trace.find("syncfs(", rename));
  ASSERT_NE(synced, std::string::npos) << "no sync after the rename:\n" << trace;
  const std::size_t result = trace.find("= ", synced);
  EXPECT_EQ(trace.compare(result, 3, "= 0"), 0) << trace.substr(synced, 80);
}

// ---- sets through symbolic links ------------------------------------------------

// A chain of folders, each name 200 characters long, whose full path is
// longer than the host lets a path be: made and walked through descriptors.
class DeepFolder {
 public:
  DeepFolder(const std::string& top, int depth) : top_(top) {
    for (int i = 0; i < depth; ++i) names_.push_back(std::string(199, 'd') + std::to_string(i % 10));
    int fd = open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (const std::string& n : names_) {
      if (mkdirat(fd, n.c_str(), 0755) != 0) ok_ = false;
      const int next = openat(fd, n.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      close(fd);
      fd = next;
    }
    fd_ = fd;
    ok_ = ok_ && fd_ >= 0;
  }
  ~DeepFolder() {
    // Removed from the bottom up, by descriptors: no path reaches it.
    unlinkat(fd_, "l.ini", 0);
    unlinkat(fd_, "p.ini", 0);
    close(fd_);
    for (std::size_t depth = names_.size(); depth > 0; --depth) {
      int fd = open(top_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      for (std::size_t i = 0; i + 1 < depth; ++i) {
        const int next = openat(fd, names_[i].c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
      }
      unlinkat(fd, names_[depth - 1].c_str(), AT_REMOVEDIR);
      close(fd);
    }
  }
  bool ok() const { return ok_; }
  int fd() const { return fd_; }
  std::size_t path_length() const { return top_.size() + names_.size() * 201; }
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::string top_;
  std::vector<std::string> names_;
  int fd_ = -1;
  bool ok_ = true;
};

// What the forked child below runs: into the deep folder step by step,
// then prfmod.
const DeepFolder* g_deep = nullptr;
const std::string* g_top = nullptr;

void run_in_deep_folder() {
  if (chdir(g_top->c_str()) != 0) _exit(125);
  for (const std::string& n : g_deep->names()) {
    if (chdir(n.c_str()) != 0) _exit(125);
  }
  const char* exe = reliability::prfmod_exe();
  execl(exe, exe, "l.ini", "S", "k=new", static_cast<char*>(nullptr));
  _exit(127);
}

std::string read_at(int dir, const char* name) {
  std::string text;
  const int fd = openat(dir, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "(cannot be opened)";
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

// A set through a symbolic link changes the link's target, and the link
// stays a link, wherever the link lies: in a folder whose full path is
// longer than a path may be, below a folder the caller cannot search, and
// with no /proc. The target is found from the link's own folder, as the
// kernel finds it.
TEST(Planted, ASetThroughALinkChangesItsTargetWhereNoFullPathReachesIt) {
  const std::string before = "[S]\r\nk=old\r\n";
  const std::string after = "[S]\r\nk=new\r\n";

  {
    SCOPED_TRACE("a folder whose full path is over 4096 bytes");
    ScratchDir top;
    DeepFolder deep(top.path(), 25);
    ASSERT_TRUE(deep.ok());
    ASSERT_GT(deep.path_length(), 4096u);
    const int fd = openat(deep.fd(), "p.ini", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, before.data(), before.size()), static_cast<ssize_t>(before.size()));
    close(fd);
    ASSERT_EQ(symlinkat("p.ini", deep.fd(), "l.ini"), 0);
    const std::string top_path = top.path();
    g_deep = &deep;
    g_top = &top_path;
    ProcessResult o = testing_support::run_child({}, ChildOptions{}, 60, run_in_deep_folder);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(read_at(deep.fd(), "p.ini"), after);
    struct stat st;
    ASSERT_EQ(fstatat(deep.fd(), "l.ini", &st, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }

  if (!reliability::can_run_unprivileged()) {
    std::printf("skipped the folder nobody cannot search: %s\n", reliability::why_not_unprivileged().c_str());
  } else if (geteuid() == 0) {
    SCOPED_TRACE("below a folder the caller cannot search");
    ScratchDir top;
    ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
    const std::string priv = top.file("priv");
    const std::string sub = priv + "/sub";
    ASSERT_EQ(mkdir(priv.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    write_file(sub + "/p.ini", before);
    ASSERT_EQ(symlink("p.ini", (sub + "/l.ini").c_str()), 0);
    ASSERT_EQ(chown(sub.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown((sub + "/p.ini").c_str(), kNobody, kNobody), 0);
    ChildOptions as_nobody{sub};  // entered as root, then run as nobody
    as_nobody.unprivileged = true;
    ProcessResult o = run_prfmod({"l.ini", "S", "k=new"}, as_nobody);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(read_file(sub + "/p.ini"), after);
    EXPECT_TRUE(S_ISLNK(stat_of(sub + "/l.ini").st_mode));
    EXPECT_EQ(entries_of(sub), (std::vector<std::string>{"l.ini", "p.ini"}));
  }

  if (geteuid() != 0 || !have_tool("/usr/bin/unshare")) {
    std::printf("skipped the run without /proc: it needs root and unshare(1)\n");
    return;
  }
  SCOPED_TRACE("without /proc");
  ScratchDir dir;
  write_file(dir.file("p.ini"), before);
  ASSERT_EQ(symlink("p.ini", dir.file("link.ini").c_str()), 0);
  const char* script = "umount -l /proc && test ! -e /proc/self && exec \"$0\" \"$@\"; exit 99";
  ProcessResult probe = testing_support::run_child(
      {"/usr/bin/unshare", "-m", "--propagation", "private", "sh", "-c", script, "/bin/true"}, ChildOptions{},
      60);
  if (probe.status != 0) {
    std::printf("skipped the run without /proc: /proc cannot be unmounted in a namespace here\n");
    return;
  }
  // A sanitizer build's run time reads /proc as the program starts.
  ProcessResult starts =
      testing_support::run_child({"/usr/bin/unshare", "-m", "--propagation", "private", "sh", "-c", script,
                                  reliability::prfmod_exe(), "--version"},
                                 ChildOptions{}, 60);
  if (starts.status != 0) {
    std::printf("skipped the run without /proc: this build of prfmod cannot start without it\n");
    return;
  }
  ChildOptions no_proc{dir.path()};
  no_proc.without_leak_check = true;  // it reads /proc
  ProcessResult o =
      testing_support::run_child({"/usr/bin/unshare", "-m", "--propagation", "private", "sh", "-c", script,
                                  reliability::prfmod_exe(), "link.ini", "S", "k=new"},
                                 no_proc, 60);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(read_file(dir.file("p.ini")), after);
  EXPECT_TRUE(S_ISLNK(stat_of(dir.file("link.ini")).st_mode));
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"link.ini", "p.ini"}));
}

// ---- output to a closed pipe ----------------------------------------------------

// Output that a closed pipe refuses is a failed write like any other: status
// 1, never death by SIGPIPE; for a command file, the line fails and the run
// ends there as on any failed line.
TEST(Planted, OutputToAClosedPipeGivesStatusOne) {
  ScratchDir dir;
  write_file(dir.file("sample.ini"), "[General]\r\nTitle=x\r\nOther=y\r\n");
  write_file(dir.file("cmds"), "sample.ini General Title\r\nsample.ini General New=1\r\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"a read", {"sample.ini", "General", "Title"}},
      {"a listing", {"sample.ini", "General"}},
      {"the help text", {"?"}},
      {"a command file", {"@cmds"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    close(out[0]);
    const pid_t pid = reliability::start_prfmod(c.args, ChildOptions{dir.path()}, out[1]);
    close(out[1]);
    ProcessResult o = testing_support::wait_child(pid);
    EXPECT_EQ(o.signal, 0) << "killed by signal " << o.signal;
    EXPECT_EQ(o.status, 1);
  }
  EXPECT_EQ(read_file(dir.file("sample.ini")), "[General]\r\nTitle=x\r\nOther=y\r\n")
      << "the command file went on after its failed line";
}

}  // namespace
