// The prfmod command on input no one should give it: files that are not
// text, paths that name no regular file, and lines and files far larger than
// usual. Each run gives its status at once (a run that hangs is killed and
// fails), and nothing changes that the operation should not change.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "reliability/child.h"
#include "support/scratch.h"

namespace {

using reliability::ChildOptions;
using reliability::ProcessResult;
using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;

// A run that takes longer than this is taken for a hang.
constexpr double kHang = 30;

// What a path names, in enough detail to tell whether anything changed.
struct Snapshot {
  bool exists = false;
  mode_t mode = 0;
  dev_t rdev = 0;
  std::string content;  // a file's bytes, a link's target, a directory's names
  bool operator==(const Snapshot& o) const {
    return exists == o.exists && mode == o.mode && rdev == o.rdev && content == o.content;
  }
};

Snapshot snapshot(const std::string& path) {
  Snapshot s;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.mode = st.st_mode;
  s.rdev = st.st_rdev;
  if (S_ISREG(st.st_mode)) {
    s.content = read_file(path);
  } else if (S_ISLNK(st.st_mode)) {
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    if (n > 0) s.content.assign(buf, static_cast<std::size_t>(n));
  } else if (S_ISDIR(st.st_mode)) {
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) s.content += std::string(e->d_name) + "/";
      closedir(d);
    }
  }
  return s;
}

// UTF-16 without its byte-order mark: nothing says it is UTF-16, so it is
// bytes, and every other one of them is a NUL.
std::string unmarked_utf16le(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// Bytes of every value, NUL and Ctrl-Z included, in no order.
std::string binary(std::size_t n) {
  std::string out(n, '\0');
  std::uint32_t x = 12345;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// Runs of prfmod in the current test, for its summary line.
int g_runs = 0;

void print_summary(const char* what) {
  std::printf("bad inputs: %d runs of prfmod on %s, %s\n", g_runs, what,
              ::testing::Test::HasFailure() ? "SOME FAILED" : "each ended in time with the expected status");
  g_runs = 0;
}

ProcessResult run(const std::vector<std::string>& args, const std::string& cwd) {
  ++g_runs;
  ProcessResult o = reliability::run_prfmod(args, ChildOptions{cwd}, kHang);
  EXPECT_FALSE(o.timed_out) << "prfmod hung";
  EXPECT_EQ(o.signal, 0) << "prfmod died of a signal";
  return o;
}

// Paths that name no profile prfmod can use: every read finds nothing (a
// default comes back), every change fails, and nothing changes.
TEST(BadInput, PathsThatNameNoUsableProfile) {
  struct Case {
    const char* name;
    std::function<std::string(const ScratchDir&)> make;  // returns the file term
  };
  const Case cases[] = {
      {"UTF-16 profile without its mark",
       [](const ScratchDir& d) {
         write_file(d.file("u16.ini"), unmarked_utf16le("[s]\r\nk=v\r\n"));
         return std::string("u16.ini");
       }},
      {"binary file",
       [](const ScratchDir& d) {
         write_file(d.file("bin.ini"), binary(1 << 16));
         return std::string("bin.ini");
       }},
      {"directory",
       [](const ScratchDir& d) {
         mkdir(d.file("sub").c_str(), 0755);
         return std::string("sub");
       }},
      {"FIFO",
       [](const ScratchDir& d) {
         mkfifo(d.file("fifo").c_str(), 0644);
         return std::string("fifo");
       }},
      {"/dev/null", [](const ScratchDir&) { return std::string("/dev/null"); }},
      {"/dev/zero", [](const ScratchDir&) { return std::string("/dev/zero"); }},
      {"missing directory", [](const ScratchDir&) { return std::string("missing/p.ini"); }},
      {"dangling link",
       [](const ScratchDir& d) {
         symlink("nowhere.ini", d.file("dangling").c_str());
         return std::string("dangling");
       }},
      {"link loop",
       [](const ScratchDir& d) {
         symlink("loop", d.file("loop").c_str());
         return std::string("loop");
       }},
      {"path of many kilobytes", [](const ScratchDir&) { return std::string(6000, 'x') + "/p.ini"; }},
      {"empty path", [](const ScratchDir&) { return std::string(); }},
  };
  struct Op {
    std::vector<std::string> terms;  // after the file term
    int status;
    const char* out;
  };
  const Op ops[] = {
      {{"s", "k"}, 1, ""},   {{"s", "k", "d"}, 0, "d\n"}, {{"s"}, 1, ""},
      {{"s", "k=v"}, 1, ""}, {{"s", "k="}, 1, ""},        {{"s="}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string term = c.make(dir);
    const std::string path = term.empty() || term[0] == '/' ? term : dir.file(term);
    const Snapshot before = snapshot(path);
    const Snapshot dir_before = snapshot(dir.path());
    for (const Op& op : ops) {
      std::vector<std::string> args = {term};
      args.insert(args.end(), op.terms.begin(), op.terms.end());
      SCOPED_TRACE(args.back());
      ProcessResult o = run(args, dir.path());
      EXPECT_EQ(o.status, op.status);
      EXPECT_EQ(o.out, op.out);
    }
    EXPECT_TRUE(snapshot(path) == before) << "the path changed";
    EXPECT_TRUE(snapshot(dir.path()) == dir_before) << "the directory changed";
  }
  print_summary("paths that name no usable profile");
}

// Command files that are no text: nothing runs, status 1.
TEST(BadInput, CommandFilesThatAreNoText) {
  ScratchDir dir;
  write_file(dir.file("p.ini"), "[s]\r\nk=1\r\n");
  write_file(dir.file("u16.cmd"), unmarked_utf16le("p.ini s k=2"));
  write_file(dir.file("bin.cmd"), binary(1 << 16));
  mkdir(dir.file("sub").c_str(), 0755);
  mkfifo(dir.file("fifo").c_str(), 0644);
  const Snapshot before = snapshot(dir.path());
  for (const char* name : {"u16.cmd", "bin.cmd", "sub", "fifo", "/dev/null", "/dev/zero", "missing.cmd"}) {
    SCOPED_TRACE(name);
    ProcessResult o = run({std::string("@") + name}, dir.path());
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
  }
  EXPECT_EQ(read_file(dir.file("p.ini")), "[s]\r\nk=1\r\n");
  EXPECT_TRUE(snapshot(dir.path()) == before) << "the directory changed";
  print_summary("command files that are no text");
}

// Lines, files and operation lines far larger than usual: each operation
// does what it does on a small profile, at once.
TEST(BadInput, HugeLinesFilesAndOperations) {
  const std::string x(200000, 'x');
  const std::string long_line = "[s]\r\nk=" + x + "\r\nj=1\r\n";
  std::string empties;
  for (int i = 0; i < 1000000; ++i) empties += "\r\n";
  const std::string million = empties + "[s]\r\n" + empties + "k=v\r\n";
  const std::string big(100000, 'v');  // one argument stays below the host's 128 KiB
  const std::string small = "[s]\r\nk=1\r\n";
  const std::string huge(1 << 20, 'w');

  struct Case {
    const char* name;
    std::string profile;
    std::string command_file;  // written to c.cmd when not empty
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"read a value from a line of 200 KB",
       long_line,
       "",
       {"p.ini", "s", "k"},
       0,
       x.substr(0, 253) + "\n",
       long_line},
      {"read past a line of 200 KB", long_line, "", {"p.ini", "s", "j"}, 0, "1\n", long_line},
      {"set past a line of 200 KB",
       long_line,
       "",
       {"p.ini", "s", "j=2"},
       0,
       "",
       "[s]\r\nk=" + x + "\r\nj=2\r\n"},
      {"replace a line of 200 KB", long_line, "", {"p.ini", "s", "k=1"}, 0, "", "[s]\r\nk=1\r\nj=1\r\n"},
      {"read past a million empty lines", million, "", {"p.ini", "s", "k"}, 0, "v\n", million},
      {"set past a million empty lines",
       million,
       "",
       {"p.ini", "s", "k=w"},
       0,
       "",
       empties + "[s]\r\n" + empties + "k=w\r\n"},
      {"add a key past a million empty lines",
       million,
       "",
       {"p.ini", "s", "new=1"},
       0,
       "",
       million + "new=1\r\n"},
      {"delete a section among a million empty lines", million, "", {"p.ini", "s="}, 0, "", ""},
      // No line longer than 255 characters is written: it would not read back.
      {"set a value of 100 KB", small, "", {"p.ini", "s", "k=" + big}, 1, "", small},
      {"read a key of 100 KB", small, "", {"p.ini", "s", big, "d"}, 0, "d\n", small},
      {"set in a section of 100 KB", small, "", {"p.ini", big, "k=v"}, 1, "", small},
      {"run a command line of 1 MB", small, "p.ini s k=" + huge, {"@c.cmd"}, 1, "", small},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir.file("p.ini"), c.profile);
    if (!c.command_file.empty()) write_file(dir.file("c.cmd"), c.command_file);
    ProcessResult o = run(c.args, dir.path());
    EXPECT_EQ(o.status, c.status);
    EXPECT_TRUE(o.out == c.out) << o.out.substr(0, 80);
    const std::string now = read_file(dir.file("p.ini"));
    EXPECT_TRUE(now == c.after) << "the profile holds " << now.size() << " bytes, not " << c.after.size();
    EXPECT_EQ(dir.entries().size(), c.command_file.empty() ? 1u : 2u) << "a file was left behind";
  }
  print_summary("huge lines, files and operations");
}

}  // namespace
