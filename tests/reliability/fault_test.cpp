// The prfmod command under faults it cannot prevent: killed at any moment
// of a rewrite, stopped by a file-size limit, or kept out of a directory.
// The profile is always the old content or the new content, whole.
//
// PRFMOD_KILLS sets how many kills the kill test makes (default 200),
// PRFMOD_SIGNALS how many runs each of SIGTERM, SIGINT, SIGHUP, SIGUSR1 and
// SIGALRM interrupts (default a quarter of the kills), on the scratch file
// system and again on a FUSE mount without unnamed files, PRFMOD_KILL_SEED the seed of their random delays
// (default: a fresh one, printed with the summary). They run wherever TMPDIR points.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "reliability/child.h"
#include "support/env.h"
#include "support/scratch.h"

namespace {

using reliability::ChildOptions;
using reliability::ProcessResult;
using reliability::run_prfmod;
using testing_support::entries_of;
using testing_support::file_exists;
using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;
using Clock = std::chrono::steady_clock;

// A profile of at least `bytes` bytes: numbered sections of key lines, and
// last the section [target] whose one key is k=`value`.
std::string large_profile(std::size_t bytes, const std::string& value) {
  std::string text;
  text.reserve(bytes + 4096);
  for (int s = 0; text.size() < bytes; ++s) {
    text += "[section" + std::to_string(s) + "]\r\n";
    for (int k = 0; k < 20; ++k) {
      text += "key" + std::to_string(k) + "=value " + std::to_string(k) + " of section " + std::to_string(s) +
              ", with text enough for a line of usual length\r\n";
    }
    text += "\r\n";
  }
  return text + "[target]\r\nk=" + value + "\r\n";
}

// The entries of `dir` other than `keep`.
std::vector<std::string> others(const std::string& dir, const std::string& keep) {
  std::vector<std::string> names = entries_of(dir);
  names.erase(std::remove(names.begin(), names.end(), keep), names.end());
  return names;
}

// What a series of interrupted rewrites left.
struct Tally {
  long hits = 0, kept_old = 0, got_new = 0, partial = 0, missing = 0, finished = 0, temps = 0;
  double rewrite_ms = 0;
};

// Rewrites a profile of 20 MB (or `size` bytes) in `where` (or a scratch
// folder) again and again, alternating between two
// values of its last key, and sends each run `sig` after a random delay of
// up to a little more than one rewrite takes, until `wanted` runs were hit
// by it (or four times as many runs were made). After each run the profile must be the old or the new
// content, byte for byte. Hidden temporary files left behind are counted and removed, so that the disk does
// not fill.
Tally interrupt_rewrites(int sig, long wanted, unsigned seed, const std::string& where = "",
                         std::size_t size = 20u << 20) {
  Tally t;
  ScratchDir scratch;
  const std::string dir = where.empty() ? scratch.path() : where;
  const std::string profile = dir + "/p.ini";
  const std::string values[2] = {"old-value", "new-value"};
  const std::string contents[2] = {large_profile(size, values[0]), large_profile(size, values[1])};
  const ChildOptions in_dir{dir};

  // Rewrites that run to their end give exactly the expected content, and
  // tell how long one rewrite takes.
  write_file(profile, contents[0]);
  std::vector<double> ms;
  for (int i = 1; i <= 4; ++i) {
    auto start = Clock::now();
    ProcessResult o = run_prfmod({"p.ini", "target", "k=" + values[i % 2]}, in_dir);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(read_file(profile) == contents[i % 2]) << "an uninterrupted rewrite gave other bytes";
    EXPECT_TRUE(others(dir, "p.ini").empty());
    if (::testing::Test::HasFailure()) return t;
  }
  std::sort(ms.begin(), ms.end());
  t.rewrite_ms = ms[ms.size() / 2];

  std::mt19937 random(seed);
  // The longest delay shrinks while runs end before the signal (the machine
  // got faster than it was at the start), and grows back to its start.
  const double longest_us = t.rewrite_ms * 1250;
  double bound_us = longest_us;
  int current = 0;  // the content the profile holds
  for (long round = 0; t.hits < wanted && round < wanted * 4; ++round) {
    const int next = 1 - current;
    pid_t pid = reliability::start_prfmod({"p.ini", "target", "k=" + values[next]}, in_dir);
    EXPECT_GT(pid, 0);
    if (pid <= 0) return t;
    std::this_thread::sleep_for(std::chrono::microseconds(
        std::uniform_int_distribution<long>(0, static_cast<long>(bound_us))(random)));
    kill(pid, sig);
    ProcessResult o = testing_support::wait_child(pid);
    const bool hit = o.signal == sig;
    if (hit) {
      ++t.hits;
      bound_us = std::min(bound_us * 1.02, longest_us);
    } else if (o.status == 0) {
      ++t.finished;
      bound_us *= 0.9;
    } else {
      ADD_FAILURE() << "an uninterrupted rewrite failed, status " << o.status << ", signal " << o.signal;
    }

    if (!file_exists(profile)) {
      ++t.missing;
      ADD_FAILURE() << "no profile after round " << round;
      write_file(profile, contents[current]);
    } else {
      const std::string now = read_file(profile);
      if (now == contents[current]) {
        if (hit) ++t.kept_old;
        EXPECT_TRUE(hit) << "a rewrite that ran to its end changed nothing";
      } else if (now == contents[next]) {
        if (hit) ++t.got_new;
        current = next;
      } else {
        ++t.partial;
        ADD_FAILURE() << "a partial profile of " << now.size() << " bytes after round " << round;
        write_file(profile, contents[current]);
      }
    }
    for (const std::string& name : others(dir, "p.ini")) {
      EXPECT_EQ(name.rfind(".prfmod-", 0), 0u)
          << "a stray file that is not a hidden temporary file: " << name;
      ++t.temps;
      unlink((dir + "/" + name).c_str());
    }
  }
  EXPECT_GE(t.hits, wanted) << "the rewrites ended before the signal reached them";
  EXPECT_EQ(t.partial, 0);
  EXPECT_EQ(t.missing, 0);
  return t;
}

unsigned seed_from_env() {
  return static_cast<unsigned>(testing_support::env_count("PRFMOD_KILL_SEED", std::random_device{}()));
}

// The directory the scratch files are in, and its file system.
std::string where() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

TEST(Kill, TheProfileIsAlwaysTheOldOrTheNewContentWhole) {
  const unsigned seed = seed_from_env();
  Tally t = interrupt_rewrites(SIGKILL, testing_support::env_count("PRFMOD_KILLS", 200), seed);
  std::printf(
      "kills: %ld, old: %ld, new: %ld, partial: %ld, missing: %ld "
      "(profile of 20 MB in %s, one rewrite %.1f ms, %ld runs ended before their kill, "
      "%ld hidden temporary files left by killed runs, seed %u)\n",
      t.hits, t.kept_old, t.got_new, t.partial, t.missing, where().c_str(), t.rewrite_ms, t.finished, t.temps,
      seed);
}

long signals_wanted() {
  return testing_support::env_count("PRFMOD_SIGNALS",
                                    std::max(1L, testing_support::env_count("PRFMOD_KILLS", 200) / 4));
}

// Every signal that ends the process and can be held back, not only those
// meant to stop a program: some send SIGUSR1 or SIGALRM without a thought.
const int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGALRM};

// A signal that can be handled leaves no file at all: the new file has no
// name until the last instant, and the signal waits for that instant.
TEST(Kill, TerminationInterruptionAndHangupLeaveNoFile) {
  const unsigned seed = seed_from_env();
  const long wanted = signals_wanted();
  for (int sig : kEndingSignals) {
    SCOPED_TRACE(strsignal(sig));
    Tally t = interrupt_rewrites(sig, wanted, seed);
    EXPECT_EQ(t.temps, 0);
    std::printf(
        "%s: %ld, old: %ld, new: %ld, partial: %ld, missing: %ld, files left: %ld "
        "(%ld runs ended before the signal, seed %u)\n",
        sigabbrev_np(sig), t.hits, t.kept_old, t.got_new, t.partial, t.missing, t.temps, t.finished, seed);
  }
}

// A folder on a file system without unnamed files (O_TMPFILE): a FUSE
// mount of a scratch folder through bindfs, which passes everything on but
// that. Unmounted when it goes.
class NoUnnamedFiles {
 public:
  NoUnnamedFiles() {
    if (geteuid() != 0) {
      why_ = "mounting through FUSE needs root";
    } else if (access("/usr/bin/bindfs", X_OK) != 0) {
      why_ = "bindfs is missing (scripts/install-deps installs it)";
    } else if (access("/dev/fuse", R_OK | W_OK) != 0) {
      why_ = "there is no /dev/fuse here";
    } else if (testing_support::wait_child(
                   testing_support::start_child({"/usr/bin/bindfs", source_.path(), mount_.path()},
                                                ChildOptions{}))
                   .status != 0) {  // its daemon keeps no stream of ours open
      why_ = "bindfs cannot mount here";
    } else {
      mounted_ = true;
      const int fd = open(mount_.path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
      if (fd >= 0) {
        close(fd);
        why_ = "the FUSE mount makes unnamed files after all";
      }
    }
  }
  ~NoUnnamedFiles() {
    if (mounted_) umount2(mount_.path().c_str(), MNT_DETACH);
  }
  // Why there is no such folder; empty when there is.
  const std::string& why() const { return why_; }
  const std::string& path() const { return mount_.path(); }

 private:
  ScratchDir source_;
  ScratchDir mount_;
  bool mounted_ = false;
  std::string why_;
};

// Where every new file has a name from the start, the signals are held
// back for the whole copy, and no signal that can be held back leaves a
// file.
TEST(Kill, EverySignalLeavesNoFileWhereNewFilesNeedANameFromTheStart) {
  NoUnnamedFiles fs;
  if (!fs.why().empty()) GTEST_SKIP() << fs.why();
  const unsigned seed = seed_from_env();
  const long wanted = signals_wanted();
  for (int sig : kEndingSignals) {
    SCOPED_TRACE(strsignal(sig));
    // FUSE makes each write slow: a smaller profile does as well.
    Tally t = interrupt_rewrites(sig, wanted, seed, fs.path(), 4u << 20);
    EXPECT_EQ(t.temps, 0);
    std::printf(
        "%s without O_TMPFILE: %ld, old: %ld, new: %ld, partial: %ld, missing: %ld, files left: %ld "
        "(one rewrite %.1f ms, %ld runs ended before the signal, seed %u)\n",
        sigabbrev_np(sig), t.hits, t.kept_old, t.got_new, t.partial, t.missing, t.temps, t.rewrite_ms,
        t.finished, seed);
  }
}

TEST(Refusals, AFileSizeLimitFailsTheWriteAndChangesNothing) {
  ScratchDir dir;
  const std::string profile = dir.file("p.ini");
  // The set keeps the profile's length, so the limit can sit on either side
  // of the exact size of the new file.
  const std::string before = large_profile(64 << 10, "aaaa");
  const std::string after = large_profile(64 << 10, "bbbb");
  struct Case {
    rlim_t limit;
    int status;
  };
  const Case cases[] = {
      {0, 1}, {1, 1}, {4096, 1}, {before.size() - 1, 1}, {before.size(), 0}, {before.size() * 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    write_file(profile, before);
    ChildOptions options{dir.path()};
    options.file_size_limit = c.limit;
    ProcessResult o = run_prfmod({"p.ini", "target", "k=bbbb"}, options);
    EXPECT_EQ(o.signal, 0) << "the limit raised a signal";
    EXPECT_EQ(o.status, c.status);
    EXPECT_TRUE(read_file(profile) == (c.status == 0 ? after : before));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.ini"});
  }
}

TEST(Refusals, AWriteThatCannotReplaceTheProfileChangesNothing) {
  if (!reliability::can_run_unprivileged()) GTEST_SKIP() << reliability::why_not_unprivileged();
  ScratchDir dir;
  // The child runs as nobody when the tests run as root: it must be able to
  // reach the files, and the directory's permissions then apply to it.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ChildOptions as_nobody{dir.path()};
  as_nobody.unprivileged = true;
  write_file(dir.file("probe.ini"), "[s]\r\nk=1\r\n");
  ASSERT_EQ(chmod(dir.file("probe.ini").c_str(), 0644), 0);
  if (run_prfmod({"probe.ini", "s", "k"}, as_nobody).out != "1\n") {
    GTEST_SKIP() << "user nobody cannot read files under " << dir.path();
  }

  struct Case {
    const char* name;
    mode_t dir_mode;
    mode_t file_mode;
    int status;
  };
  const Case cases[] = {
      {"unwritable directory", 0555, 0666, 1},
      {"read-only profile in an unwritable directory", 0555, 0444, 1},
      {"read-only profile in a writable directory", 0777, 0444, 0},
  };
  const std::string before = "[s]\r\nk=old\r\n";
  const std::string after = "[s]\r\nk=new\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sub = dir.file(std::string("d") + std::to_string(&c - cases));
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    const std::string profile = sub + "/p.ini";
    write_file(profile, before);
    // The child's own profile: only its owner (or root) may replace it.
    if (geteuid() == 0) {
      ASSERT_EQ(chown(profile.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod(profile.c_str(), c.file_mode), 0);
    ASSERT_EQ(chmod(sub.c_str(), c.dir_mode), 0);
    ChildOptions options = as_nobody;
    options.cwd = sub;
    EXPECT_EQ(run_prfmod({"p.ini", "s", "k"}, options).out, "old\n") << "the child cannot read the profile";
    ProcessResult o = run_prfmod({"p.ini", "s", "k=new"}, options);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(read_file(profile), c.status == 0 ? after : before);
    struct stat st;
    ASSERT_EQ(stat(profile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.file_mode);
    EXPECT_EQ(entries_of(sub), std::vector<std::string>{"p.ini"}) << "a file was left behind";
  }
}

}  // namespace
