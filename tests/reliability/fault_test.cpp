// The prfmod command under faults it cannot prevent: killed at any moment
// of a rewrite, stopped by a file-size limit, or kept out of a directory.
// The profile is always the old content or the new content, whole.
//
// PRFMOD_KILLS sets how many kills the kill test makes (default 200),
// PRFMOD_KILL_SEED the seed of its random delays (default: a fresh one,
// printed with the summary).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "reliability/child.h"
#include "support/env.h"
#include "support/scratch.h"

namespace {

using reliability::ChildOptions;
using reliability::Outcome;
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
      text += "key" + std::to_string(k) + "=value " + std::to_string(k) + " of section " +
              std::to_string(s) + ", with text enough for a line of usual length\r\n";
    }
    text += "\r\n";
  }
  return text + "[target]\r\nk=" + value + "\r\n";
}

// The entries of `dir` other than `keep`.
std::vector<std::string> others(const ScratchDir& dir, const std::string& keep) {
  std::vector<std::string> names = dir.entries();
  names.erase(std::remove(names.begin(), names.end(), keep), names.end());
  return names;
}

TEST(Kill, TheProfileIsAlwaysTheOldOrTheNewContentWhole) {
  const long wanted = testing_support::env_count("PRFMOD_KILLS", 200);
  const unsigned seed = static_cast<unsigned>(testing_support::env_count("PRFMOD_KILL_SEED", std::random_device{}()));
  ScratchDir dir;
  const std::string profile = dir.file("p.ini");
  const std::string values[2] = {"old-value", "new-value"};
  const std::string contents[2] = {large_profile(20u << 20, values[0]), large_profile(20u << 20, values[1])};
  const ChildOptions in_dir{dir.path()};

  // Rewrites that run to their end give exactly the expected content, and
  // tell how long one rewrite takes.
  write_file(profile, contents[0]);
  std::vector<double> ms;
  for (int i = 1; i <= 4; ++i) {
    auto start = Clock::now();
    Outcome o = run_prfmod({"p.ini", "target", "k=" + values[i % 2]}, in_dir);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    ASSERT_EQ(o.status, 0);
    ASSERT_TRUE(read_file(profile) == contents[i % 2]) << "an uninterrupted rewrite gave other bytes";
    ASSERT_TRUE(others(dir, "p.ini").empty());
  }
  std::sort(ms.begin(), ms.end());
  const double rewrite_ms = ms[ms.size() / 2];

  // Each round starts a rewrite to the other value and kills it after a
  // random delay of up to a little more than one rewrite takes.
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> delay_us(0, static_cast<long>(rewrite_ms * 1250));
  int current = 0;  // the content the profile holds
  long kills = 0, kept_old = 0, got_new = 0, partial = 0, missing = 0, finished = 0, temps = 0;
  for (long round = 0; kills < wanted && round < wanted * 4; ++round) {
    const int next = 1 - current;
    pid_t pid = reliability::start_prfmod({"p.ini", "target", "k=" + values[next]}, in_dir);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    kill(pid, SIGKILL);
    Outcome o = reliability::wait_for(pid);
    const bool killed = o.signal == SIGKILL;
    if (killed) ++kills;
    else if (o.status == 0) ++finished;
    else ADD_FAILURE() << "an unkilled rewrite failed, status " << o.status;

    if (!file_exists(profile)) {
      ++missing;
      ADD_FAILURE() << "no profile after round " << round;
      write_file(profile, contents[current]);
    } else {
      const std::string now = read_file(profile);
      if (now == contents[current]) {
        if (killed) ++kept_old;
        EXPECT_TRUE(killed) << "a rewrite that ran to its end changed nothing";
      } else if (now == contents[next]) {
        if (killed) ++got_new;
        current = next;
      } else {
        ++partial;
        ADD_FAILURE() << "a partial profile of " << now.size() << " bytes after round " << round;
        write_file(profile, contents[current]);
      }
    }
    // A killed rewrite may leave its temporary file: hidden, never the
    // profile. It is removed here so that the disk does not fill.
    for (const std::string& name : others(dir, "p.ini")) {
      EXPECT_EQ(name.rfind(".prfmod-", 0), 0u) << "a stray file that is not a hidden temporary file: " << name;
      ++temps;
      unlink(dir.file(name).c_str());
    }
  }
  EXPECT_GE(kills, wanted) << "the rewrites ended before they could be killed";
  EXPECT_EQ(partial, 0);
  EXPECT_EQ(missing, 0);
  std::printf("kills: %ld, old: %ld, new: %ld, partial: %ld, missing: %ld "
              "(profile %zu bytes, one rewrite %.1f ms, %ld runs ended before their kill, "
              "%ld hidden temporary files left by killed runs, seed %u)\n",
              kills, kept_old, got_new, partial, missing, contents[0].size(), rewrite_ms, finished, temps, seed);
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
    Outcome o = run_prfmod({"p.ini", "target", "k=bbbb"}, options);
    EXPECT_EQ(o.signal, 0) << "the limit raised a signal";
    EXPECT_EQ(o.status, c.status);
    EXPECT_TRUE(read_file(profile) == (c.status == 0 ? after : before));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.ini"});
  }
}

TEST(Refusals, AWriteThatCannotReplaceTheProfileChangesNothing) {
  if (!reliability::can_run_unprivileged()) GTEST_SKIP() << "this process cannot run a child as nobody";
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
    ASSERT_EQ(chmod(profile.c_str(), c.file_mode), 0);
    ASSERT_EQ(chmod(sub.c_str(), c.dir_mode), 0);
    ChildOptions options = as_nobody;
    options.cwd = sub;
    EXPECT_EQ(run_prfmod({"p.ini", "s", "k"}, options).out, "old\n") << "the child cannot read the profile";
    Outcome o = run_prfmod({"p.ini", "s", "k=new"}, options);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(read_file(profile), c.status == 0 ? after : before);
    struct stat st;
    ASSERT_EQ(stat(profile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.file_mode);
    EXPECT_EQ(entries_of(sub), std::vector<std::string>{"p.ini"}) << "a file was left behind";
  }
}

}  // namespace
