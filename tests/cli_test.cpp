// The prfmod command run as users run it: a separate process, judged by its
// standard output, error stream, exit status and the profile's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/env.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

using testing_support::ProcessResult;
using testing_support::read_file;
using testing_support::run_process;
using testing_support::ScratchDir;
using testing_support::write_file;

const char kHelp[] =
    "\n"
    "Windows-style profile file manipulation from the command line.\n"
    "\n"
    "Command line operation:\n"
    " - read a keyed value\n"
    "     PRFMOD inifile section keyname\n"
    " - read a keyed value, with default\n"
    "     PRFMOD inifile section keyname default\n"
    " - set a keyed value\n"
    "     PRFMOD inifile section keyname=value\n"
    " - delete a keyed value\n"
    "     PRFMOD inifile section keyname=\n"
    " - read an entire section\n"
    "     PRFMOD inifile section\n"
    " - delete an entire section\n"
    "     PRFMOD inifile section=\n"
    "\n"
    "Batch operation:\n"
    " - read and execute a series of operations from command file\n"
    "     PRFMOD @filename\n"
    "\n"
    "NB: any term that contains embedded spaces should be surrounded\n"
    "    by single or double quotes\n";

const char kProfile[] =
    "[s]\r\n"
    "k=v\r\n"
    "[my section]\r\n"
    "a=1\r\n";

// The error stream carries the banner and nothing else: one line (its end
// made LF already) with the fixed pieces run together, then an authorship
// notice.
void expect_banner(const std::string& err) {
  const std::string start = "PRFMOD for DOS v1:1 (18-Dec-94) ";
  EXPECT_EQ(err.compare(0, start.size(), start), 0) << err;
  EXPECT_GT(err.size(), start.size() + 1) << "no authorship notice";
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.back(), '\n');
  EXPECT_EQ(err.find('\r'), std::string::npos);
}

class Prfmod : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_.file("f"), kProfile);
    write_file(dir_.file("-f"), kProfile);
    write_file(dir_.file("cmd"), "f s k\nf 'my section' a\n");
  }
  ProcessResult run(const std::vector<std::string>& args) {
    ProcessResult r = run_process(PRFMOD_EXE, args, dir_.path());
    r.out = testing_support::from_host_lines(r.out);
    r.err = testing_support::from_host_lines(r.err);
    expect_banner(r.err);
    return r;
  }
  ScratchDir dir_;
};

TEST_F(Prfmod, ChoosesHelpCommandFileOrOperation) {
  const std::string long_default(200, 'd');
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {{}, 0, kHelp},
      {{"?"}, 0, kHelp},
      {{"-?"}, 0, kHelp},
      {{"-?x", "f", "s", "k"}, 0, kHelp},
      {{"?help", "f"}, 0, kHelp},
      {{"f"}, 0, kHelp},
      {{"--?"}, 0, kHelp},
      {{"@"}, 1, ""},
      {{"-@"}, 1, ""},
      {{"@nothere"}, 1, ""},
      {{"@cmd"}, 0, "v\n1\n"},
      {{"-@cmd", "f", "s", "k=changed"}, 0, "v\n1\n"},
      {{"@cmd", "extra"}, 0, "v\n1\n"},
      {{"--@cmd", "s", "k"}, 1, ""},
      {{"f", "s"}, 0, "k=v\n"},
      {{"f", "s", "k"}, 0, "v\n"},
      {{"-f", "s", "k"}, 0, "v\n"},
      {{"f", "my section", "a"}, 0, "1\n"},
      {{"f", "'my", "section'", "a"}, 0, "1\n"},
      {{"f", "my section"}, 0, "a=1\n"},
      {{"f", "s", "missing", "a default"}, 0, "a default\n"},
      {{"f", "s", "missing", long_default}, 0, long_default + "\n"},
      {{"nofile", "s", "k", "fallback"}, 0, "fallback\n"},
      {{"nofile", "s", "k"}, 1, ""},
      {{"f", "s", "missing"}, 1, ""},
      {{"f", "absent"}, 1, ""},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    ProcessResult r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(read_file(dir_.file("f")), kProfile);
  }
}

TEST_F(Prfmod, ChangesTheProfile) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* profile;
  };
  const Case cases[] = {
      {{"f", "s", "k=w"}, 0, "[s]\r\nk=w\r\n[my section]\r\na=1\r\n"},
      {{"f", "s", "k=a b"}, 0, "[s]\r\nk=a b\r\n[my section]\r\na=1\r\n"},
      {{"f", "s", "k=a=b"}, 0, "[s]\r\nk=a=b\r\n[my section]\r\na=1\r\n"},
      {{"f", "s", "=v"}, 0, "[s]\r\nk=v\r\n=v\r\n[my section]\r\na=1\r\n"},
      {{"f", "s", "k=", "extra"}, 0, "[s]\r\n[my section]\r\na=1\r\n"},
      {{"f", "my section="}, 0, "[s]\r\nk=v\r\n"},
      {{"f", "s=", "k"}, 1, kProfile},
      {{"nofile", "s", "k=v"}, 1, kProfile},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    write_file(dir_.file("f"), kProfile);
    ProcessResult r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(dir_.file("f")), c.profile);
  }
  EXPECT_FALSE(testing_support::file_exists(dir_.file("nofile")));
}

TEST_F(Prfmod, SetsExactlyTheValueTypedOrNothing) {
  // Values with blanks, quotes and trailing backslashes, as a shell hands
  // them over. Each lands in the profile exactly as typed, or the run
  // fails and leaves the profile as it was.
  struct Case {
    std::vector<std::string> args;
    const char* before;
    int status;
    const char* after;  // null: byte for byte as before
  };
  const Case cases[] = {
      {{"a.ini", "m", "p=\"/usr/sbin/sendmail -t -i\""},
       "[m]\r\np=/usr/lib/sendmail\r\nq=1\r\n",
       0,
       "[m]\r\np=\"/usr/sbin/sendmail -t -i\"\r\nq=1\r\n"},
      {{"v.desktop", "Desktop Entry", "Exec=sh -c \"vim %F\""},
       "[Desktop Entry]\r\nName=Vim\r\nExec=vim %F\r\n",
       0,
       "[Desktop Entry]\r\nName=Vim\r\nExec=sh -c \"vim %F\"\r\n"},
      {{"g.ini", "remote \"origin\"", "url=/new"},
       "[remote \"origin\"]\r\nurl=/old\r\n",
       0,
       "[remote \"origin\"]\r\nurl=/new\r\n"},
      {{"w.ini", "S", "Dir=C:\\Program Files\\App\\"},
       "[S]\r\nDir=C:\\Old\r\n",
       0,
       "[S]\r\nDir=C:\\Program Files\\App\\\r\n"},
      {{"w.ini", "S", "path=C:\\dir\\", "extra"}, "[S]\r\npath=C:\\old\r\n", 1, nullptr},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    const std::string profile = dir_.file(c.args[0]);
    write_file(profile, c.before);
    ProcessResult r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(profile), c.after != nullptr ? c.after : c.before);
  }
}

// Files as real users have them, and values as scripts pass them: what a
// profile holds is never lost or misread, and what is set reads back as set
// or is refused with the profile byte for byte.
TEST_F(Prfmod, KeepsWhatTheProfileHoldsAndWhatIsSet) {
  struct Step {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  struct Case {
    const char* what;
    std::string profile;   // p.ini before the steps
    std::string commands;  // c.cmd, when not empty
    std::vector<Step> steps;
    std::string after;  // p.ini after them
  };
  const std::string bom = "\xEF\xBB\xBF";
  const std::string z = "[S]\nk=1\n\x1a\n[T]\nimportant=yes\n";
  // The start of a PNG file: its signature holds a Ctrl-Z, and more follows.
  const char png_start[] =
      "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0\x1f\xf3\xff"
      "a";
  const std::string png(png_start, sizeof png_start - 1);
  const std::string cr_only = "[S]\rk=1\r[T]\rj=2\r";
  const std::string user = "[User]\r\nname=bob\r\n";
  const std::string x250(250, 'x');
  const std::string x253(253, 'x');
  const std::string key300(300, 'k');
  const std::string comment = ";" + std::string(254, 'x');
  const std::string title = "[General]\r\nTitle=a\r\n";
  const Case cases[] = {
      {"1: a byte-order mark hides nothing and stays",
       bom + title,
       "",
       {{{"p.ini", "General", "Title"}, 0, "a\n"}, {{"p.ini", "General", "Title=b"}, 0, ""}},
       bom + "[General]\r\nTitle=b\r\n"},
      {"2: text after a Ctrl-Z", z, "", {{{"p.ini", "S", "k=2"}, 1, ""}, {{"p.ini", "S", "k="}, 1, ""}}, z},
      {"2: a PNG file", png, "", {{{"p.ini", "S", "k=2"}, 1, ""}, {{"p.ini", "S="}, 1, ""}}, png},
      {"3: CR-only line ends", cr_only, "", {{{"p.ini", "T", "j=3"}, 1, ""}}, cr_only},
      {"4: a value with line ends plants nothing",
       user,
       "",
       {{{"p.ini", "User", "name=eve\n[Admin]\nallowed=eve"}, 1, ""}, {{"p.ini", "Admin", "allowed"}, 1, ""}},
       user},
      {"5: a key line of 264 characters is written whole and plants no key",
       user,
       "",
       {{{"p.ini", "User", "note=" + x250 + "admin=yes"}, 0, ""}, {{"p.ini", "User", "admin"}, 1, ""}},
       user + "note=" + x250 + "admin=yes\r\n"},
      {"5: nor a section",
       user,
       "",
       {{{"p.ini", "User", "v=" + x253 + "[B]"}, 0, ""}, {{"p.ini", "B"}, 1, ""}},
       user + "v=" + x253 + "[B]\r\n"},
      {"5: a key of 300 characters, set three times",
       user,
       "",
       {{{"p.ini", "User", key300 + "=1"}, 1, ""},
        {{"p.ini", "User", key300 + "=1"}, 1, ""},
        {{"p.ini", "User", key300 + "=1"}, 1, ""}},
       user},
      {"6: the tail of a long comment is no key",
       "[S]\n" + comment + "Foo=1\n",
       "",
       {{{"p.ini", "S", "Foo"}, 1, ""}, {{"p.ini", "S", "Foo=9"}, 0, ""}, {{"p.ini", "S", "Foo"}, 0, "9\n"}},
       "[S]\n" + comment + "Foo=1\nFoo=9\n"},
      {"6: nor a header",
       "[S]\n" + comment + "[Other]\nk=1\n",
       "",
       {{{"p.ini", "S", "k"}, 0, "1\n"}, {{"p.ini", "Other", "k"}, 1, ""}},
       "[S]\n" + comment + "[Other]\nk=1\n"},
      {"7: a Ctrl-Z inside a value",
       title,
       "",
       {{{"p.ini", "General",
          "Title=a\x1a"
          "b"},
         1,
         ""}},
       title},
      {"8: a command-file line with a NUL byte ends the run",
       title,
       std::string("p.ini General Title\np.ini General Title=b") + '\0' + "c\np.ini General Title=d\n",
       {{{"@c.cmd"}, 1, "a\n"}},
       title},
      {"a command file with a byte-order mark",
       title,
       bom + "p.ini General Title\n",
       {{{"@c.cmd"}, 0, "a\n"}},
       title},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir_.file("p.ini"), c.profile);
    write_file(dir_.file("c.cmd"), c.commands);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.args.back().substr(0, 40));
      ProcessResult r = run(step.args);
      EXPECT_EQ(r.status, step.status);
      EXPECT_EQ(r.out, step.out);
    }
    EXPECT_EQ(read_file(dir_.file("p.ini")), c.after);
  }
}

// Names and values reach the profile as UTF-8, whatever the host's own
// encoding of the command line.
TEST_F(Prfmod, TakesNamesAndValuesBeyondAscii) {
  const std::string name =
      "Gr\xC3\xBC\xC3\x9F"
      "e.ini";                                                        // Grüße.ini
  const std::string value = "\xE6\x97\xA5\xE6\x9C\xAC \xE2\x82\xAC";  // 日本 €
  write_file(dir_.file(name), kProfile);
  ProcessResult r = run({name, "my section", "k=" + value});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir_.file(name)), "[s]\r\nk=v\r\n[my section]\r\na=1\r\nk=" + value + "\r\n");
  r = run({name, "my section", "k"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, value + "\n");
}

#if !defined(_WIN32)
// A UTF-16 profile and command file as a user makes them with iconv(1):
// read and changed like any other, and still UTF-16 of the same byte order.
TEST_F(Prfmod, ReadsAndChangesAUtf16ProfileMadeByIconv) {
  auto iconv = [&](const std::string& text, const std::string& file) {
    const ProcessResult r = run_process(
        "/bin/sh", {"-c", "printf '" + text + "' | iconv -f UTF-8 -t UTF-16 > " + file}, dir_.path());
    ASSERT_EQ(r.status, 0) << r.err;
  };
  iconv("[G]\\r\\nT=a\\r\\n", "u.ini");
  iconv("[G]\\r\\nT=Grüße 値\\r\\n", "want.ini");
  iconv("u.ini G T\\r\\n", "c.cmd");
  const std::string before = read_file(dir_.file("u.ini"));
  ASSERT_TRUE(before.compare(0, 2, "\xFF\xFE") == 0 || before.compare(0, 2, "\xFE\xFF") == 0);

  ProcessResult r = run({"u.ini", "G", "T"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "a\n");
  r = run({"u.ini", "G", "T=\xff"});
  EXPECT_EQ(r.status, 1) << "a value that is not UTF-8";
  EXPECT_EQ(read_file(dir_.file("u.ini")), before);
  r = run({"u.ini", "G", "T=Grüße 値"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir_.file("u.ini")), read_file(dir_.file("want.ini")));
  r = run({"@c.cmd"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Grüße 値\n");
  r = run({"u.ini", "G="});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir_.file("u.ini")), before.substr(0, 2)) << "the mark stays";
}
#endif  // !_WIN32

// PRFMOD_OPERATIONS sets how many operations the command file holds
// (default 10000), half of them sets and half reads.
TEST_F(Prfmod, RunsACommandFileOfManyOperationsInOrder) {
  const long pairs = std::max(1L, testing_support::env_count("PRFMOD_OPERATIONS", 10000) / 2);
  write_file(dir_.file("f"), "[s]\r\nn=0\r\n");
  std::string cmd;
  std::string expected;
  for (long i = 1; i <= pairs; ++i) {
    cmd += "f s n=" + std::to_string(i) + "\nf s n\n";
    expected += std::to_string(i) + "\n";
  }
  write_file(dir_.file("cmd"), cmd);
  ProcessResult r = run({"@cmd"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(read_file(dir_.file("f")), "[s]\r\nn=" + std::to_string(pairs) + "\r\n");
}

}  // namespace

#if !defined(_WIN32)
namespace {

TEST_F(Prfmod, AReadOrHelpWhoseOutputCannotBeWrittenFails) {
  // Standard output on a full device: the value or the help is lost, so the
  // run must not report success. Writes have no output and are not affected.
  const struct {
    const char* args;
    const char* status;
  } cases[] = {
      {"", "1\n"},        {"?", "1\n"},   {"f", "1\n"},
      {"f s k", "1\n"},   {"f s", "1\n"}, {"f s missing fallback", "1\n"},
      {"f s k=w", "0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::string script = std::string("\"$0\" ") + c.args + " >/dev/full 2>/dev/null; echo $?";
    ProcessResult r = run_process("/bin/sh", {"-c", script, PRFMOD_EXE}, dir_.path());
    EXPECT_EQ(r.out, c.status);
  }
}

}  // namespace
#endif  // !_WIN32
