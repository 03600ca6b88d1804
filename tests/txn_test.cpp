// Transactions: the calls through one see each other's changes, which wait
// in memory, never beside the profile, until the commit writes each changed
// profile once; a profile is locked from its first change to the commit or
// the end; a check transaction never writes.
#include "profile/txn.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "host/posix/sys.h"
#include "prfmod/profile.h"
#include "prfmod/status.h"
#include "support/scratch.h"
#include "text/textfile.h"

namespace {

using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;

struct Op {
  const char* section;
  const char* key;
  const char* value;
};

ino_t inode(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return st.st_ino;
}

// Whether another writer could take the profile's lock now.
bool lock_free(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

// The profile's text as the transaction sees it.
std::string seen_through(prfmod_txn* txn, const std::string& path) {
  prfmod::dos::TextReader in;
  EXPECT_TRUE(prfmod::profile::open_as_seen(txn, path.c_str(), in));
  std::string text, line;
  while (in.read_line(line)) text += line + "\n";
  return text;
}

std::string text_of(const std::string& path) {
  prfmod::dos::TextReader in;
  EXPECT_TRUE(in.open(path.c_str()));
  std::string text, line;
  while (in.read_line(line)) text += line + "\n";
  return text;
}

int g_renames = 0;
int g_fsyncs = 0;
int counting_renameat(int a, const char* b, int c, const char* d) {
  ++g_renames;
  return ::renameat(a, b, c, d);
}
int counting_fsync(int fd) {
  ++g_fsyncs;
  return ::fsync(fd);
}
int second_fsync_fails(int fd) {
  if (++g_fsyncs == 2) {
    errno = EIO;
    return -1;
  }
  return ::fsync(fd);
}

class Txn : public ::testing::Test {
 protected:
  void TearDown() override { prfmod::dos::reset_sys(); }
};

// A run of random calls through a transaction does what the same calls do
// one by one, call for call; the profile stays as it was until the commit,
// which renames it once and syncs the new file and the folder once each.
TEST_F(Txn, CallsSeeEachOtherAndTheCommitWritesOnce) {
  const Op ops[] = {{"s", "k", "1"},         {"s", "k", "2"}, {"t", "new", "x"},  {"s", "j", nullptr},
                    {"u", nullptr, nullptr}, {"u", "a", "b"}, {"s", "k", "a\nb"}, {"T", "NEW", "y"},
                    {"t", nullptr, nullptr}, {"s", "j", "3"}};
  std::mt19937 rng(23);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ScratchDir dir, alone_dir;
    const std::string path = dir.file("p.ini");
    const std::string alone = alone_dir.file("p.ini");
    const std::string before = round % 2 ? "[s]\r\nk=1\r\nj=2\r\n\r\n[t]\r\nold=1\r\n" : "; empty\r\n";
    write_file(path, before);
    write_file(alone, before);
    const ino_t was = inode(path);
    prfmod_txn* txn = prfmod_begin(0);
    ASSERT_NE(txn, nullptr);
    bool any = false;
    for (int i = 0; i < 1 + round * 3; ++i) {
      const Op& op = ops[rng() % (sizeof ops / sizeof ops[0])];
      SCOPED_TRACE(std::string("call ") + std::to_string(i) + ": " + op.section + " " +
                   (op.key ? op.key : "-") + " " + (op.value ? op.value : "-"));
      const int rc = prfmod_write(txn, op.section, op.key, op.value, path.c_str(), 0, nullptr, nullptr);
      prfmod_status in_txn;
      prfmod_last_status(&in_txn);
      EXPECT_EQ(rc, prfmod_write(nullptr, op.section, op.key, op.value, alone.c_str(), 0, nullptr, nullptr));
      prfmod_status one;
      prfmod_last_status(&one);
      EXPECT_EQ(in_txn.code, one.code);
      EXPECT_EQ(in_txn.changed, one.changed);
      any = any || in_txn.changed;
      EXPECT_EQ(seen_through(txn, path), text_of(alone));
      EXPECT_TRUE(read_file(path) == before) << "a call wrote before the commit";
      EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.ini"});
      EXPECT_EQ(lock_free(path), !any) << "the profile is locked from its first change on, and only then";
    }
    g_renames = g_fsyncs = 0;
    prfmod::dos::sys().renameat = counting_renameat;
    prfmod::dos::sys().fsync = counting_fsync;
    EXPECT_EQ(prfmod_commit(txn), 1);
    prfmod::dos::reset_sys();
    const bool changed = read_file(alone) != before;
    EXPECT_EQ(g_renames, changed ? 1 : 0);
    EXPECT_EQ(g_fsyncs, changed ? 2 : 0);
    EXPECT_TRUE(read_file(path) == read_file(alone));
    EXPECT_EQ(inode(path) != was, changed);
    EXPECT_TRUE(lock_free(path)) << "the commit kept the lock";
    prfmod_end(txn);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.ini"});
  }
}

// Changes that end a transaction uncommitted are dropped with their locks;
// a check transaction sees its changes and never commits them.
TEST_F(Txn, UncommittedAndCheckTransactionsWriteNothing) {
  for (unsigned flags : {0u, PRFMOD_CHECK}) {
    SCOPED_TRACE(flags ? "check" : "ended uncommitted");
    ScratchDir dir;
    const std::string path = dir.file("p.ini");
    write_file(path, "[s]\r\nk=1\r\n");
    prfmod_txn* txn = prfmod_begin(flags);
    EXPECT_EQ(prfmod_write(txn, "s", "k", "2", path.c_str(), 0, nullptr, nullptr), 1);
    EXPECT_EQ(seen_through(txn, path), "[s]\nk=2\n");
    // A later call sees the earlier change: setting it back changes the view.
    EXPECT_EQ(prfmod_write(txn, "s", "j", "3", path.c_str(), 0, nullptr, nullptr), 1);
    EXPECT_EQ(seen_through(txn, path), "[s]\nk=2\nj=3\n");
    if (flags) {
      EXPECT_EQ(prfmod_commit(txn), 1);
    }
    EXPECT_FALSE(flags == 0 && lock_free(path));
    prfmod_end(txn);
    EXPECT_EQ(read_file(path), "[s]\r\nk=1\r\n");
    EXPECT_TRUE(lock_free(path));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.ini"});
  }
}

// A call that fails leaves the transaction's view as it was; a check call
// through a transaction that commits leaves it too.
TEST_F(Txn, AFailedOrCheckedCallLeavesTheViewAlone) {
  ScratchDir dir;
  const std::string path = dir.file("p.ini");
  write_file(path, "[s]\r\nk=1\r\n");
  prfmod_txn* txn = prfmod_begin(0);
  EXPECT_EQ(prfmod_write(txn, "s", "k", "2", path.c_str(), 0, nullptr, nullptr), 1);
  EXPECT_EQ(prfmod_write(txn, "s", "k", "a\nb", path.c_str(), 0, nullptr, nullptr), 0);
  EXPECT_EQ(prfmod_write(txn, "s", "k", "3", path.c_str(), PRFMOD_CHECK, nullptr, nullptr), 1);
  prfmod_status st;
  prfmod_last_status(&st);
  EXPECT_EQ(st.changed, 1);
  EXPECT_EQ(seen_through(txn, path), "[s]\nk=2\n");
  EXPECT_EQ(prfmod_commit(txn), 1);
  prfmod_end(txn);
  EXPECT_EQ(read_file(path), "[s]\r\nk=2\r\n");
}

int collect_text(void* ctx, const char* text, std::size_t len) {
  static_cast<std::string*>(ctx)->append(text, len);
  return 0;
}

// The process's file-size limit, as the host reads it.
rlim_t g_size_limit = RLIM_INFINITY;
int limited_getrlimit(int resource, struct rlimit* limit) {
  const int rc = ::getrlimit(resource, limit);
  if (rc == 0 && resource == RLIMIT_FSIZE) limit->rlim_cur = g_size_limit;
  return rc;
}

// A profile that a transaction's lines make larger than the file-size
// limit: where its pending changes are held in memory, every line succeeds
// and the commit fails, with the reason that the same lines one by one
// give; where its whole pending content is kept in a file, the line that
// passes the limit fails as it does alone. Nothing is written either way.
TEST_F(Txn, AFileSizeLimitFailsTheCommitOfChangesHeldInMemory) {
  const struct {
    const char* name;
    std::string before;
    bool diff;
    bool in_memory;
  } kCases[] = {
      {"edits", "[s]\r\nk=1\r\n", false, true},
      {"mixed line ends", "[s]\r\nk=1\n", false, false},
      {"UTF-16", std::string("\xFF\xFE[\0s\0]\0\r\0\n\0", 12), false, false},
      {"a diff", "[s]\r\nk=1\r\n", true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir, alone_dir;
    const std::string path = dir.file("p.ini");
    const std::string alone = alone_dir.file("p.ini");
    write_file(path, c.before);
    write_file(alone, c.before);
    g_size_limit = c.before.size() + 40;
    prfmod::dos::sys().getrlimit = limited_getrlimit;
    std::string diff;
    prfmod_txn* txn = prfmod_begin(0);
    const std::string value(20, 'v');
    int refused = PRFMOD_OK;  // the reason of the first line that fails alone
    bool failed = false;
    for (const char* key : {"a", "b", "c"}) {
      SCOPED_TRACE(key);
      const int rc =
          prfmod_write(txn, "s", key, value.c_str(), path.c_str(), 0, c.diff ? collect_text : nullptr, &diff);
      prfmod_status through;
      prfmod_last_status(&through);
      const int rc_alone = prfmod_write(nullptr, "s", key, value.c_str(), alone.c_str(), 0, nullptr, nullptr);
      prfmod_status one;
      prfmod_last_status(&one);
      if (refused == PRFMOD_OK) refused = one.code;
      EXPECT_EQ(rc, c.in_memory ? 1 : rc_alone);
      if (!c.in_memory) {
        EXPECT_EQ(through.code, one.code);
      }
      if (rc == 0) {
        failed = true;
        break;
      }
    }
    EXPECT_NE(refused, PRFMOD_OK) << "the lines one by one never passed the limit";
    if (!failed) {
      EXPECT_EQ(prfmod_commit(txn), 0);
      prfmod_status committed;
      prfmod_last_status(&committed);
      EXPECT_EQ(committed.code, refused);
    }
    EXPECT_EQ(failed, !c.in_memory);
    prfmod_end(txn);
    prfmod::dos::reset_sys();
    EXPECT_TRUE(read_file(path) == c.before);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.ini"});
  }
}

// Under a real file-size limit smaller than a profile with changes held in
// memory, a read of it through the transaction, which first writes the
// changed profile into a file of its own, fails with a reason instead of
// ending the process with SIGXFSZ; so does the commit.
TEST_F(Txn, AReadPastTheFileSizeLimitFailsAndTheProcessLives) {
  ScratchDir dir;
  const std::string path = dir.file("p.ini");
  std::string before = "[s]\r\nk=1\r\n";
  while (before.size() < 4000) before += "pad=" + std::string(40, 'x') + "\r\n";
  write_file(path, before);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const struct rlimit limit = {1000, 1000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    prfmod_txn* txn = prfmod_begin(0);
    if (prfmod_write(txn, "s", "k", "2", path.c_str(), 0, nullptr, nullptr) != 1) _exit(4);
    std::string value;
    if (prfmod_read(txn, "s", "k", path.c_str(), 0, collect_text, &value) != 0) _exit(5);
    if (prfmod_commit(txn) != 0) _exit(6);
    prfmod_end(txn);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(read_file(path) == before);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.ini"});
}

// Several profiles, and other spellings of one: each is written once, and
// all are made ready before the first takes its place, so a failure then
// changes none.
TEST_F(Txn, SeveralProfilesCommitTogetherOrNotAtAll) {
  for (bool fault : {false, true}) {
    SCOPED_TRACE(fault ? "the second profile's sync fails" : "all goes well");
    ScratchDir dir;
    const std::string one = dir.file("one.ini");
    const std::string two = dir.file("two.ini");
    write_file(one, "[s]\r\nk=1\r\n");
    write_file(two, "[s]\r\nk=1\r\n");
    prfmod_txn* txn = prfmod_begin(0);
    EXPECT_EQ(prfmod_write(txn, "s", "k", "2", one.c_str(), 0, nullptr, nullptr), 1);
    EXPECT_EQ(prfmod_write(txn, "s", "k", "3", two.c_str(), 0, nullptr, nullptr), 1);
    const std::string other_spelling = dir.path() + "/./one.ini";
    EXPECT_EQ(prfmod_write(txn, "s", "j", "4", other_spelling.c_str(), 0, nullptr, nullptr), 1);
    g_fsyncs = 0;
    if (fault) prfmod::dos::sys().fsync = second_fsync_fails;
    EXPECT_EQ(prfmod_commit(txn), fault ? 0 : 1);
    prfmod_status st;
    prfmod_last_status(&st);
    prfmod::dos::reset_sys();
    prfmod_end(txn);
    if (fault) {
      EXPECT_EQ(st.code, PRFMOD_HOST_ERROR);
      EXPECT_EQ(read_file(one), "[s]\r\nk=1\r\n");
      EXPECT_EQ(read_file(two), "[s]\r\nk=1\r\n");
    } else {
      EXPECT_EQ(read_file(one), "[s]\r\nk=2\r\nj=4\r\n");
      EXPECT_EQ(read_file(two), "[s]\r\nk=3\r\n");
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"one.ini", "two.ini"}));
  }
}

// Changes that cancel out leave the profile unwritten.
// The commit compares what the transaction made with the profile, line
// ends taken in any form (the transaction's content has the writer's).
TEST_F(Txn, ChangesThatCancelOutWriteNothing) {
  const std::string profiles[] = {
      "[s]\r\nk=1\r\n",
      "[s]\r\nk=1\nj=2\n",                                              // CR LF and LF mixed
      "[s]\r\r\nk=1\r\r\r\n",                                           // runs of CRs before LF
      std::string("\xFF\xFE[\0s\0]\0\n\0k\0=\0001\0\r\0\n\0", 20),      // mixed, UTF-16 LE
      std::string("\xFE\xFF\0[\0s\0]\0\r\0\r\0\n\0k\0=\0001\0\n", 22),  // mixed, UTF-16 BE
  };
  for (const std::string& before : profiles) {
    SCOPED_TRACE(testing::PrintToString(before));
    ScratchDir dir;
    const std::string path = dir.file("p.ini");
    write_file(path, before);
    const ino_t was = inode(path);
    prfmod_txn* txn = prfmod_begin(0);
    EXPECT_EQ(prfmod_write(txn, "s", "k", "2", path.c_str(), 0, nullptr, nullptr), 1);
    EXPECT_EQ(prfmod_write(txn, "s", "k", "1", path.c_str(), 0, nullptr, nullptr), 1);
    EXPECT_EQ(prfmod_commit(txn), 1);
    prfmod_end(txn);
    EXPECT_EQ(inode(path), was);
    EXPECT_TRUE(read_file(path) == before) << "the profile was rewritten";
  }
}

}  // namespace
