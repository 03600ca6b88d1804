// Many prfmod writers on one profile at once, each setting its own keys
// over and over, while readers read the profile all the time: no update is
// lost, and no reader ever finds the profile missing or cut short.
//
// PRFMOD_RACE_ROUNDS sets how often each writer sets each of its keys
// (default 100).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "reliability/child.h"
#include "support/env.h"
#include "support/scratch.h"

namespace {

using reliability::ChildOptions;
using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;

constexpr int kWriters = 8;
constexpr int kReaders = 3;
constexpr int kKeys = 2;  // keys of each writer in its own section; one more in [shared]
const char kSentinel[] = "[end]\r\nsentinel=present\r\n";

std::string own_section(int w) { return "w" + std::to_string(w); }

// The starting profile: a section per writer, a shared section, a large
// section that no one changes (so that each rewrite takes a while), and the
// sentinel section last.
std::string starting_profile() {
  std::string text = "; written by many at once\r\n";
  for (int w = 0; w < kWriters; ++w) {
    text += "[" + own_section(w) + "]\r\n";
    for (int k = 0; k < kKeys; ++k) text += "k" + std::to_string(k) + "=0\r\n";
    text += "\r\n";
  }
  text += "[shared]\r\n";
  for (int w = 0; w < kWriters; ++w) text += own_section(w) + "=0\r\n";
  text += "\r\n[bulk]\r\n";
  for (int i = 0; i < 8000; ++i) text += "line" + std::to_string(i) + "=some text that stays as it is\r\n";
  return text + "\r\n" + kSentinel;
}

// What one reader saw.
struct Tally {
  long reads = 0;         // whole reads of the file
  long prfmod_reads = 0;  // reads of the sentinel through prfmod
  long missing = 0;       // the file could not be opened
  long partial = 0;       // the file lacked its end or one of its sections
  long wrong = 0;         // prfmod did not read the sentinel
};

bool whole(const std::string& text) {
  const std::size_t end = sizeof kSentinel - 1;
  if (text.size() < end || text.compare(text.size() - end, end, kSentinel) != 0) return false;
  for (int w = 0; w < kWriters; ++w) {
    if (text.find("[" + own_section(w) + "]\r\n") == std::string::npos) return false;
  }
  return text.find("[shared]\r\n") != std::string::npos && text.find("[bulk]\r\n") != std::string::npos;
}

bool read_whole_file(const std::string& path, std::string* text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text->clear();
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text->append(buf, static_cast<std::size_t>(n));
  close(fd);
  return n == 0;
}

// The body of a reader process: reads until `stop_fd` reports the end of
// the writing, then writes its tally to `report_fd`.
[[noreturn]] void reader(const std::string& dir, int stop_fd, int report_fd) {
  Tally t;
  const ChildOptions in_dir{dir};
  const std::string path = dir + "/p.ini";
  std::string text;
  for (;;) {
    pollfd p = {stop_fd, POLLIN, 0};
    if (poll(&p, 1, 0) != 0) break;
    ++t.reads;
    if (!read_whole_file(path, &text))
      ++t.missing;
    else if (!whole(text))
      ++t.partial;
    if (t.reads % 4 == 0) {
      ++t.prfmod_reads;
      reliability::ProcessResult o = reliability::run_prfmod({"p.ini", "end", "sentinel"}, in_dir);
      if (o.status != 0 || o.out != "present\n") ++t.wrong;
    }
  }
  ssize_t written = write(report_fd, &t, sizeof t);
  _exit(written == static_cast<ssize_t>(sizeof t) ? 0 : 1);
}

// A command file that sets each of writer `w`'s keys to 1, 2, ..., rounds.
// The last line has no line end, so that a run whose lines all succeed
// ends with status 0.
std::string command_file(int w, long rounds) {
  std::string text;
  for (long r = 1; r <= rounds; ++r) {
    for (int k = 0; k < kKeys; ++k) {
      text += "p.ini " + own_section(w) + " k" + std::to_string(k) + "=" + std::to_string(r) + "\r\n";
    }
    text += "p.ini shared " + own_section(w) + "=" + std::to_string(r);
    if (r < rounds) text += "\r\n";
  }
  return text;
}

TEST(Race, WritersLoseNoUpdateAndReadersNeverSeeAPartialProfile) {
  const long rounds = testing_support::env_count("PRFMOD_RACE_ROUNDS", 100);
  ScratchDir dir;
  const std::string profile = dir.file("p.ini");
  write_file(profile, starting_profile());
  for (int w = 0; w < kWriters; ++w)
    write_file(dir.file("w" + std::to_string(w) + ".cmd"), command_file(w, rounds));

  int stop[2], report[2];
  ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  std::vector<pid_t> readers;
  for (int r = 0; r < kReaders; ++r) {
    const pid_t pid = testing_support::start_child({}, ChildOptions{}, -1, -1, [&] {
      close(stop[1]);
      reader(dir.path(), stop[0], report[1]);
    });
    ASSERT_GT(pid, 0);
    readers.push_back(pid);
  }
  close(stop[0]);
  close(report[1]);

  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = reliability::start_prfmod({"@w" + std::to_string(w) + ".cmd"}, ChildOptions{dir.path()});
    ASSERT_GT(pid, 0);
    writers.push_back(pid);
  }
  for (int w = 0; w < kWriters; ++w) {
    reliability::ProcessResult o = testing_support::wait_child(writers[w]);
    EXPECT_EQ(o.status, 0) << "writer " << w << " failed on a line";
  }
  close(stop[1]);  // the readers stop
  Tally all;
  for (pid_t pid : readers) {
    Tally t;
    EXPECT_EQ(read(report[0], &t, sizeof t), static_cast<ssize_t>(sizeof t));
    EXPECT_EQ(testing_support::wait_child(pid).status, 0);
    all.reads += t.reads;
    all.prfmod_reads += t.prfmod_reads;
    all.missing += t.missing;
    all.partial += t.partial;
    all.wrong += t.wrong;
  }
  close(report[0]);

  // Every writer's last value is in place.
  long lost = 0;
  const std::string last = std::to_string(rounds);
  for (int w = 0; w < kWriters; ++w) {
    std::vector<std::pair<std::string, std::string>> keys = {{"shared", own_section(w)}};
    for (int k = 0; k < kKeys; ++k) keys.push_back({own_section(w), "k" + std::to_string(k)});
    for (const auto& sk : keys) {
      reliability::ProcessResult o =
          reliability::run_prfmod({"p.ini", sk.first, sk.second}, ChildOptions{dir.path()});
      if (o.out != last + "\n") {
        ++lost;
        ADD_FAILURE() << "[" << sk.first << "] " << sk.second << " is " << o.out << ", not " << last;
      }
    }
  }
  EXPECT_TRUE(whole(read_file(profile)));
  EXPECT_EQ(dir.entries().size(), 1u + kWriters) << "a file was left behind";
  EXPECT_EQ(all.missing, 0);
  EXPECT_EQ(all.partial, 0);
  EXPECT_EQ(all.wrong, 0);
  EXPECT_GT(all.reads, 0);
  std::printf(
      "writers: %d, operations: %ld, lost updates: %ld, reads: %ld (%ld through prfmod), "
      "missing: %ld, partial: %ld, wrong sentinel: %ld\n",
      kWriters, kWriters * rounds * (kKeys + 1), lost, all.reads, all.prfmod_reads, all.missing, all.partial,
      all.wrong);
}

}  // namespace
