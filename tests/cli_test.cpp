// The prfmod command run as users run it: a separate process, judged by its
// standard output, error stream, exit status and the profile's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include "reliability/child.h"
#endif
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

// The banner line, as every run without --quiet writes it first.
std::string banner_of(const std::string& err) { return err.substr(0, err.find('\n') + 1); }

TEST_F(Prfmod, OptionsComeFirstAndNeverChangeTheSpecifiedLine) {
  // Windows allows no '?' in a file name: there "-x.ini" stands in.
#if defined(_WIN32)
  const std::string help_like = "-x.ini";
#else
  const std::string help_like = "?x.ini";
#endif
  write_file(dir_.file("@x.ini"), kProfile);
  write_file(dir_.file(help_like), kProfile);
  write_file(dir_.file("--json"), kProfile);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const Case cases[] = {
      // After "--" the first argument is a profile: never help, never a
      // command file.
      {{"--", "@x.ini", "s", "k"}, 0, "v\n"},
      {{"--", help_like, "s", "k"}, 0, "v\n"},
      {{"--", "@cmd"}, 1, ""},
      {{"--", "--json", "s", "k"}, 0, "v\n"},
      {{"--"}, 0, kHelp},
      // Options apply, then the rest is the specified command line.
      {{"--verbose", "f", "s", "k"}, 0, "v\n"},
      {{"--verbose", "@cmd"}, 0, "v\n1\n"},
      {{"--verbose", "-?"}, 0, kHelp},
      {{"--verbose", "f"}, 0, kHelp},
      {{"f", "--json", "k"}, 1, ""},
      {{"./--json", "s", "k"}, 0, "v\n"},
      // A mistyped option is never taken for a profile's name.
      {{"--jsno", "s", "k"}, 1, ""},
      {{"--verbose", "--Json", "f", "s"}, 1, ""},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    ProcessResult r = run_process(PRFMOD_EXE, c.args, dir_.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(testing_support::from_host_lines(r.out), c.out);
    EXPECT_EQ(banner_of(testing_support::from_host_lines(r.err)).rfind("PRFMOD for DOS", 0), 0u) << r.err;
  }
  // The files named like a command file and like help were read, not run.
  EXPECT_EQ(read_file(dir_.file("f")), kProfile);
  ProcessResult r = run({"--", "@x.ini", "s", "k=1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir_.file("@x.ini")), "[s]\r\nk=1\r\n[my section]\r\na=1\r\n");
  r = run({"--", help_like, "s", "k=2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir_.file(help_like)), "[s]\r\nk=2\r\n[my section]\r\na=1\r\n");
}

TEST_F(Prfmod, HelpVersionAndQuiet) {
  ProcessResult r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  ASSERT_GT(r.out.size(), sizeof kHelp);
  EXPECT_EQ(r.out.substr(0, sizeof kHelp - 1), kHelp);
  for (const char* option :
       {"--json", "--check", "--diff", "--relaxed", "--atomic", "--quiet", "--verbose", "--version"}) {
    EXPECT_NE(r.out.find(std::string("  ") + option + " "), std::string::npos) << option;
  }
  r = run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "prfmod " PRFMOD_VERSION "\n");
  // --quiet: no banner, no reason, the same output and status.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* out;
  } quiet[] = {
      {{"--quiet", "f", "s", "k"}, 0, "v\n"},
      {{"--quiet", "--verbose", "f", "s", "missing"}, 1, ""},
      {{"--quiet", "--verbose", "@nothere"}, 1, ""},
      {{"--quiet", "--bad"}, 1, ""},
  };
  for (const auto& c : quiet) {
    SCOPED_TRACE(c.args.back());
    ProcessResult q = run_process(PRFMOD_EXE, c.args, dir_.path());
    EXPECT_EQ(q.err, "");
    EXPECT_EQ(q.status, c.status);
    EXPECT_EQ(testing_support::from_host_lines(q.out), c.out);
  }
}

// No value is cut without a word: a value, a default and a listing come
// back whole from the command line, however long.
TEST_F(Prfmod, DeliversValuesAndListingsOfAnyLength) {
  const std::string mib(1 << 20, 'v');
  std::string listing;
  for (int i = 0; i < 10000; ++i) listing += "key" + std::to_string(i) + "=" + std::string(60, 'x') + "\n";
  write_file(dir_.file("big.ini"), "[v]\r\nk=" + mib + "\r\n[list]\n" + listing);
  const std::string long_default(300, 'd');
  struct Case {
    std::vector<std::string> args;
    const std::string* out;
    std::string suffix;
  };
  const Case cases[] = {
      {{"big.ini", "v", "k"}, &mib, "\n"},
      {{"big.ini", "list"}, &listing, ""},
      {{"big.ini", "v", "none", long_default}, &long_default, "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back().substr(0, 10));
    ProcessResult r = run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.size(), c.out->size() + c.suffix.size());
    EXPECT_TRUE(r.out == *c.out + c.suffix);
  }
}

// With --json, the one line on standard output says what each operation
// found or did, with the exit status as its status.
TEST_F(Prfmod, JsonResultsSayWhatHappened) {
  write_file(dir_.file("e.ini"), "[s]\r\ne=\r\n");
  write_file(dir_.file("zero.ini"), std::string("[s]\r\nk=1\r\n\0\r\n", 12));
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* result;
    const char* code;  // the reason's, or null for none
  };
  const Case cases[] = {
      {{"f", "s", "k"}, 0, "found", nullptr},
      {{"f", "s", "missing", "d"}, 0, "default", "no-such-key"},
      {{"f", "s", "missing"}, 1, "missing", "no-such-key"},
      {{"f", "nope"}, 1, "missing", "no-such-section"},
      {{"e.ini", "s", "e"}, 1, "empty", "empty-value"},
      {{"f", "s", "k=v"}, 0, "unchanged", nullptr},
      {{"f", "s", "absent="}, 0, "unchanged", nullptr},
      {{"--check", "f", "s", "k=w"}, 0, "would-change", nullptr},
      {{"f", "s", "k=w"}, 0, "changed", nullptr},
      {{"zero.ini", "s", "k=2"}, 1, "refused", "nul-byte"},
      {{"f", "s", "k=a\nb"}, 1, "refused", "set-line-break"},
      {{"nofile", "s", "k=2"}, 1, "failed", "no-such-file"},
      {{"f", "s\\", "k"}, 1, "refused", "arguments-not-whole"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    std::vector<std::string> args{"--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult r = run(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_NE(r.out.find("\"status\":" + std::to_string(c.status) + ","), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string("\"result\":\"") + c.result + "\""), std::string::npos) << r.out;
    const std::string code = std::string("\"code\":\"") + (c.code != nullptr ? c.code : "");
    EXPECT_EQ(r.out.find(code) != std::string::npos, c.code != nullptr) << r.out;
  }
  EXPECT_EQ(read_file(dir_.file("f")), "[s]\r\nk=w\r\n[my section]\r\na=1\r\n");
}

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
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs prfmod with `args` in `cwd`, its error stream on a terminal (the
// slave side of a pseudo-terminal) and its standard output on a pipe.
// Returns what it wrote to each, the terminal's CR LF made LF.
ProcessResult run_on_terminal(const std::vector<std::string>& args, const std::string& cwd) {
  ProcessResult r;
  int master = -1;
  int slave = -1;
  int out[2];
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || pipe(out) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return r;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out[1], 1) < 0 || dup2(slave, 2) < 0 ||
        chdir(cwd.c_str()) != 0) {
      _exit(127);
    }
    std::vector<char*> argv{const_cast<char*>(PRFMOD_EXE)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(PRFMOD_EXE, argv.data());
    _exit(127);
  }
  close(slave);
  close(out[1]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // The child is gone: what it wrote waits in the pipe and the terminal.
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<std::size_t>(n));
  const int flags = fcntl(master, F_GETFL);
  fcntl(master, F_SETFL, flags | O_NONBLOCK);
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) {
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\r') r.err += buf[i];
    }
  }
  close(out[0]);
  close(master);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return r;
}

// Every reason the front end gives, each from the real tool: with
// --verbose the banner and the reason line; on a terminal the same for
// errors, the banner alone for a read that finds nothing; on neither the
// banner alone, byte for byte.
TEST_F(Prfmod, GivesEachReasonWhereItIsWanted) {
  write_file(dir_.file("empty.cmd"), "");
  write_file(dir_.file("bad.cmd"), "f s k\nf s k=a  b\n");
  write_file(dir_.file("quote.cmd"), "f s 'k=it's fine'\n");
  write_file(dir_.file("default.cmd"), "f s k d e\n");
  write_file(dir_.file("nul.cmd"), std::string("f s k\0x\n", 8));
  write_file(dir_.file("blank.cmd"), "f s k\n\nf s k\n");
  write_file(dir_.file("php.ini"), "[PHP]\nmemory_limit = 128M\nempty=\n");
  testing_support::make_directory(dir_.file("dir.ini"));
  write_file(dir_.file("zero.ini"), std::string("[s]\r\nk=1\r\n\0x\r\n", 15));
  write_file(dir_.file("eof.ini"), "[s]\r\nk=1\r\n\x1ax");
  write_file(dir_.file("cr.ini"), "[s]\rk=1\r");
  write_file(dir_.file("u16.ini"), std::string("\xff\xfe[\0s\0]\0\n\0\x00\xd8", 12));
  write_file(dir_.file("nomark.ini"), std::string("[\0s\0]\0\n\0", 8));
  write_file(dir_.file("linked.ini"), kProfile);
  ASSERT_EQ(link(dir_.file("linked.ini").c_str(), dir_.file("other.ini").c_str()), 0);
  const std::string long_key(300, 'k');
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string reason;  // after "prfmod: "; empty for none at all
    bool answer;         // nothing found: not written on a terminal
  };
  const Case cases[] = {
      {{"--jsno", "s", "k"},
       1,
       "--jsno: unknown option: see --help; a profile whose name begins with -- is named "
       "after -- or as ./--jsno",
       false},
      {{"f", "s\\", "k"},
       1,
       "the arguments: cannot be carried whole: argument 2 (s\\) ends in a backslash and "
       "is not the last: the backslash would keep the blank after it in the term; drop the "
       "backslash or make it the last argument",
       false},
      {{"f", "'a", "b'c", "k"},
       1,
       "the arguments: cannot be carried whole: argument 3 (b'c) closes the quote it "
       "opens before its end: the rest of it would be lost; write the quote last, or "
       "quote the whole argument",
       false},
      {{"@nothere.cmd"},
       1,
       "nothere.cmd: the command file cannot be opened: No such file or directory",
       false},
      {{"@empty.cmd"}, 1, "empty.cmd: the command file holds no line", false},
      {{"@bad.cmd"},
       1,
       "bad.cmd:2: set [s] k in f: text after the key term: quote a value that holds blanks, as "
       "in 'k=a b'",
       false},
      {{"@quote.cmd"},
       1,
       "quote.cmd:1: set [s] k in f: a quote closes inside a term, and the character after it "
       "would be lost: end the term at its closing quote, or quote it whole",
       false},
      {{"@default.cmd"},
       1,
       "default.cmd:1: read [s] k in f: text after the default term: quote a default that "
       "holds blanks",
       false},
      {{"@nul.cmd"}, 1, "nul.cmd:1: the line holds a NUL byte", false},
      {{"@blank.cmd"}, 1, "blank.cmd:2: an empty line names no operation", false},
      {{"--", "f"}, 1, "f: a line of one term names no operation", false},
      // What reads find: answers, unless a near miss shows a likely slip.
      {{"f", "s", "missing"}, 1, "f: read [s] missing: no such key", true},
      {{"f", "nope", "k"}, 1, "f: read [nope] k: no such section", true},
      {{"f", "nope"}, 1, "f: list [nope]: no such section", true},
      {{"nofile", "s", "k"}, 1, "nofile: read [s] k: no such file", true},
      {{"php.ini", "PHP", "empty"}, 1, "php.ini: read [PHP] empty: the key's value is empty", true},
      {{"php.ini", "PHP", "empty", "d"}, 1, "php.ini: read [PHP] empty: the key's value is empty", true},
      {{"php.ini", "PHP", "memory_limit"},
       1,
       "php.ini: read [PHP] memory_limit: no such key; the section has "
       "\"memory_limit \", which differs only by blanks: name it so, in "
       "quotes, or use --relaxed",
       false},
      {{"dir.ini", "s", "k"}, 1, "dir.ini: read [s] k: not a regular file", false},
      // What sets and deletes refuse, and where.
      {{"zero.ini", "s", "k=2"}, 1, "zero.ini: set [s] k: a NUL byte at offset 10", false},
      {{"zero.ini", "s="}, 1, "zero.ini: delete [s]: a NUL byte at offset 10", false},
      {{"eof.ini", "s", "k="},
       1,
       "eof.ini: delete [s] k: text after the Ctrl-Z that ends the file at offset 11",
       false},
      {{"cr.ini", "s", "k=2"}, 1, "cr.ini: set [s] k: a CR that is not part of a line end at line 1", false},
      {{"u16.ini", "s", "k=2"}, 1, "u16.ini: set [s] k: malformed UTF-16", false},
      {{"nomark.ini", "s", "k=2"}, 1, "nomark.ini: set [s] k: UTF-16 without its byte-order mark", false},
      {{"f", "s", "[k=v]"}, 1, "f: set [s] [k: the key line would read as a section header", false},
      {{"f", "s", "k=a\nb"}, 1, "f: set [s] k: a line break or Ctrl-Z in the section, key or value", false},
      {{"f", "s", long_key + "=1"}, 1, "f: set [s] " + long_key + ": a line too long", false},
      {{"linked.ini", "s", "k=2"}, 1, "linked.ini: set [s] k: more than one hard link", false},
      {{"dir.ini", "s", "k=2"}, 1, "dir.ini: set [s] k: not a regular file", false},
      {{"nofile", "s", "k=2"}, 1, "nofile: set [s] k: no such file", false},
      {{"f", "s", "k"}, 0, "", false},
      {{"f", "s", "missing", "d"}, 0, "", false},
      {{"nofile", "s", "k", "d"}, 0, "", false},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    const std::string line = c.reason.empty() ? "" : "prfmod: " + c.reason + "\n";
    ProcessResult plain = run(c.args);  // checks: the banner alone
    EXPECT_EQ(plain.status, c.status);
    std::vector<std::string> verbose_args{"--verbose"};
    verbose_args.insert(verbose_args.end(), c.args.begin(), c.args.end());
    ProcessResult verbose = run_process(PRFMOD_EXE, verbose_args, dir_.path());
    EXPECT_EQ(verbose.status, c.status);
    EXPECT_EQ(verbose.out, plain.out);
    EXPECT_EQ(verbose.err, plain.err + line);
    ProcessResult terminal = run_on_terminal(c.args, dir_.path());
    EXPECT_EQ(terminal.status, c.status);
    EXPECT_EQ(terminal.out, plain.out);
    EXPECT_EQ(terminal.err, plain.err + (c.answer ? "" : line));
  }
  EXPECT_EQ(read_file(dir_.file("f")), kProfile);
}

// Permission denied, for each step that meets it, as a user who is neither
// the owner nor root meets it.
TEST_F(Prfmod, SaysWhichPermissionWasDenied) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  testing_support::make_directory(dir_.file("open"));
  ASSERT_EQ(chmod(dir_.file("open").c_str(), 0777), 0);
  write_file(dir_.file("secret.ini"), kProfile);
  ASSERT_EQ(chmod(dir_.file("secret.ini").c_str(), 0600), 0);
  write_file(dir_.file("open/p.ini"), kProfile);
  ASSERT_EQ(chmod(dir_.file("open/p.ini").c_str(), 0666), 0);
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  const Case cases[] = {
      {{"secret.ini", "s", "k"},
       "secret.ini: read [s] k: permission denied reading the profile (Permission denied)"},
      {{"f", "s", "k=2"}, "f: set [s] k: permission denied writing the profile's folder (Permission denied)"},
      {{"open/p.ini", "s", "k=2"},
       "open/p.ini: set [s] k: permission denied carrying the profile's owner and group (Operation not "
       "permitted)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    testing_support::ChildOptions as_nobody;
    as_nobody.cwd = dir_.path();
    as_nobody.unprivileged = true;
    // The build tree may lie where nobody cannot enter: a copy runs.
    std::vector<std::string> argv{reliability::prfmod_exe(as_nobody)};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ProcessResult plain = testing_support::run_child(argv, as_nobody);
    EXPECT_EQ(plain.status, 1);
    expect_banner(plain.err);
    argv.insert(argv.begin() + 1, "--verbose");
    const ProcessResult verbose = testing_support::run_child(argv, as_nobody);
    EXPECT_EQ(verbose.status, 1);
    EXPECT_EQ(verbose.err, plain.err + "prfmod: " + c.reason + "\n");
  }
  EXPECT_EQ(read_file(dir_.file("f")), kProfile);
  EXPECT_EQ(read_file(dir_.file("open/p.ini")), kProfile);
}

// Every object of --json output is one line that Python's json module
// parses, whatever bytes the names and values hold; its status is the exit
// status, and each string that is not UTF-8 comes back exact from its
// base64 twin.
TEST_F(Prfmod, JsonIsValidForAnyBytes) {
  // Prints, for each object, its status and the exact bytes of
  // each string field, in hex.
  const char* checker =
      "import base64, json, sys\n"
      "for line in sys.stdin.buffer.read().split(b'\\n')[:-1]:\n"
      "    o = json.loads(line.decode('utf-8'))\n"
      "    def exact(k):\n"
      "        if k + '_base64' in o: return base64.b64decode(o[k + '_base64']).hex()\n"
      "        return o[k].encode('utf-8').hex() if k in o else '-'\n"
      "    ents = o.get('entries', [])\n"
      "    twins = o.get('entries_base64', [None] * len(ents))\n"
      "    e = ','.join(base64.b64decode(t).hex() if t is not None else s.encode('utf-8').hex()\n"
      "                 for s, t in zip(ents, twins))\n"
      "    print(o['status'], exact('op'), exact('file'), exact('section'), exact('key'),\n"
      "          exact('value'), e)\n";
  auto hex = [](const std::string& b) {
    static const char d[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : b) h += {d[c >> 4], d[c & 15]};
    return h.empty() ? std::string("-") : h;
  };
  const std::string hostile[] = {
      "\xff\xfe",
      "a\"b\\c",
      "\x01\x1f\x7f",
      "\xc3",
      "\xed\xa0\x80",
      "\xe2\x80\xa8",
      "\xc3\xbc\xf0\x9f\x98\x80",
      "{\"a\":[1]}",
      "\t",
  };
  std::string outputs;
  std::string expected;
  for (const std::string& h : hostile) {
    SCOPED_TRACE(hex(h));
    const std::string file = "p" + hex(h) + "\xff.ini";
    const std::string section = "s" + h;
    const std::string key = "k" + h;
    const std::string value = "v" + h;
    write_file(dir_.file(file), "[" + section + "]\r\n" + key + "=" + value + "\r\n");
    struct Step {
      std::vector<std::string> args;
      std::string expected;  // the checker's line
    };
    const std::string f = hex(file);
    const Step steps[] = {
        {{file, section, key},
         "0 " + hex("read") + " " + f + " " + hex(section) + " " + hex(key) + " " + hex(value) + " "},
        {{file, section, "none", value},
         "0 " + hex("read-default") + " " + f + " " + hex(section) + " " + hex("none") + " " + hex(value) +
             " "},
        {{file, section},
         "0 " + hex("list") + " " + f + " " + hex(section) + " - - " + hex(key + "=" + value)},
        {{file, section, key + "=" + value + "2"},
         std::string("0 ") + hex("set") + " " + f + " " + hex(section) + " " + hex(key) + " " +
             hex(value + "2") + " "},
        {{file, section, "none"},
         "1 " + hex("read") + " " + f + " " + hex(section) + " " + hex("none") + " - "},
        {{file, section + "="}, "0 " + hex("delete-section") + " " + f + " " + hex(section) + " - - "},
    };
    for (const Step& step : steps) {
      std::vector<std::string> args{"--json"};
      args.insert(args.end(), step.args.begin(), step.args.end());
      // The arguments cannot hold every byte through a shell: run the tool
      // directly, and its output through the checker once at the end.
      ProcessResult r = run_process(PRFMOD_EXE, args, dir_.path());
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
      outputs += r.out;
      std::string want = step.expected;
      EXPECT_EQ(want.substr(0, 1), std::to_string(r.status)) << r.out;
      expected += want + "\n";
    }
  }
  write_file(dir_.file("out.json"), outputs);
  ProcessResult py =
      run_process("/bin/sh", {"-c", "python3 -c \"$1\" < out.json", "sh", checker}, dir_.path());
  EXPECT_EQ(py.err, "");
  EXPECT_EQ(py.out, expected);
}

// The result word of the one JSON object in `out`.
std::string result_of(const std::string& out) {
  const std::string field = "\"result\":\"";
  const std::size_t at = out.find(field);
  if (at == std::string::npos) return "";
  const std::size_t from = at + field.size();
  return out.substr(from, out.find('"', from) - from);
}

struct FileState {
  std::string bytes;
  ino_t inode;
  struct timespec mtime;
  nlink_t links;
};

FileState state_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return FileState{read_file(path), st.st_ino, st.st_mtim, st.st_nlink};
}

void expect_same(const FileState& a, const FileState& b) {
  EXPECT_TRUE(a.bytes == b.bytes);
  EXPECT_EQ(a.inode, b.inode);
  EXPECT_EQ(a.mtime.tv_sec, b.mtime.tv_sec);
  EXPECT_EQ(a.mtime.tv_nsec, b.mtime.tv_nsec);
  EXPECT_EQ(a.links, b.links);
}

// Random operations on random profiles, refused ones, UTF-16 and long
// lines among them: --check gives the result and status of the real run
// on a copy and leaves the profile and its folder as they were; the
// --diff of the real run, applied with patch(1) to the old profile, gives
// the new one exactly.
TEST_F(Prfmod, CheckAndDiffAgreeWithTheRealRun) {
  const std::string long_value(300, 'L');
  const std::string utf16_le(
      "\xFF\xFE[\0S\0]\0\r\0\n\0k\0=\0"
      "1\0\r\0\n\0",
      22);
  const std::string profiles[] = {
      "[S]\r\nk=1\r\nj=2\r\n\r\n[T]\r\nx=y\r\n",
      "[S]\nk=1\nj=2\n\n[T]\nx=y\n",
      "; head\r\n[S]\r\nk=1\r\n[T]\r\nlong=" + long_value + "\r\n\x1a",
      "[S]\r\nk=1",
      std::string("[S]\r\nk=1\r\n\0[T]\r\n", 16),
      "[S]\rk=1\r",
      "\xEF\xBB\xBF[S]\r\nk=1\r\n",
      utf16_le,
      "",
  };
  const std::vector<std::vector<std::string>> operations = {
      {"S", "k=2"},
      {"S", "k=1"},
      {"S", "new=v"},
      {"U", "n=1"},
      {"S", "k="},
      {"S", "absent="},
      {"S="},
      {"U="},
      {"T", "long=" + long_value + "x"},
      {"S", "k=a\nb"},
      {"S", "[k=v]"},
      {"T", "x="},
      {"S", "k=" + std::string(260, 'v')},
  };
  std::mt19937 rng(21);
  std::uniform_int_distribution<std::size_t> pick_profile(0, sizeof profiles / sizeof profiles[0] - 1);
  std::uniform_int_distribution<std::size_t> pick_op(0, operations.size() - 1);
  for (int round = 0; round < 60; ++round) {
    const std::string& profile = profiles[pick_profile(rng)];
    const std::vector<std::string>& op = operations[pick_op(rng)];
    SCOPED_TRACE(testing::PrintToString(profile.substr(0, 20)) + " " + op.back().substr(0, 20));
    write_file(dir_.file("check.ini"), profile);
    write_file(dir_.file("real.ini"), profile);
    const std::vector<std::string> before_entries = dir_.entries();
    const FileState before = state_of(dir_.file("check.ini"));
    auto args = [&](std::vector<std::string> options, const char* file) {
      options.push_back(file);
      options.insert(options.end(), op.begin(), op.end());
      return options;
    };
    ProcessResult check = run(args({"--check", "--json"}, "check.ini"));
    expect_same(state_of(dir_.file("check.ini")), before);
    EXPECT_EQ(dir_.entries(), before_entries);
    ProcessResult real = run(args({"--json", "--diff"}, "real.ini"));
    EXPECT_EQ(check.status, real.status);
    std::string want = result_of(real.out);
    if (want == "changed") want = "would-change";
    EXPECT_EQ(result_of(check.out), want) << check.out << real.out;
    // The diff, from the same run as text, made the new profile of the old.
    write_file(dir_.file("real.ini"), profile);
    ProcessResult text = run(args({"--diff"}, "real.ini"));
    const std::string after = read_file(dir_.file("real.ini"));
    if (profile == utf16_le) continue;  // its diff shows the decoded text
    EXPECT_EQ(text.out.empty(), after == profile) << text.out;
    if (text.out.empty()) continue;
    write_file(dir_.file("old.ini"), profile);
    write_file(dir_.file("d.diff"), text.out);
    ProcessResult patched = run_process(
        "/bin/sh", {"-c", "patch -s -o new.ini old.ini < d.diff && cat new.ini && rm new.ini"}, dir_.path());
    EXPECT_EQ(patched.status, 0) << patched.err << text.out;
    EXPECT_TRUE(patched.out == after) << text.out;
  }
}

// --atomic: the lines of a command file land together or not at all, each
// seeing what the lines before it changed; --check runs them the same way
// and writes nothing.
TEST_F(Prfmod, AtomicCommandFilesWriteAllOrNothing) {
  const std::string a = "[S]\r\nk=1\r\n";
  const std::string b = "[T]\r\nj=1\r\n";
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string commands;
    int status;
    std::string out;
    std::string a_after;
    std::string b_after;
  };
  const Case cases[] = {
      {"all succeed",
       {"--atomic"},
       "a.ini S k=2\na.ini S k\nb.ini T j=\nb.ini T n=3",
       0,
       "2\n",
       "[S]\r\nk=2\r\n",
       "[T]\r\nn=3\r\n"},
      {"the last line fails", {"--atomic"}, "a.ini S k=2\nb.ini T j=2\na.ini S missing", 1, "", a, b},
      {"a refused set", {"--atomic"}, "a.ini S k=2\nb.ini T [j=x]\n", 1, "", a, b},
      {"a line not run", {"--atomic"}, "a.ini S k=2\nb.ini T j=a  b\n", 1, "", a, b},
      {"a missing profile", {"--atomic"}, "a.ini S k=2\nc.ini T j=2", 1, "", a, b},
      {"a check", {"--check"}, "a.ini S k=2\na.ini S k\nb.ini T=\nb.ini T", 1, "2\n", a, b},
      {"an atomic check", {"--atomic", "--check"}, "a.ini S k=2\na.ini S k", 0, "2\n", a, b},
      {"without options",
       {},
       "a.ini S k=2\nb.ini T j=2\na.ini S missing",
       1,
       "",
       "[S]\r\nk=2\r\n",
       "[T]\r\nj=2\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir_.file("a.ini"), a);
    write_file(dir_.file("b.ini"), b);
    write_file(dir_.file("c.cmd"), c.commands);
    std::vector<std::string> args = c.options;
    args.push_back("@c.cmd");
    ProcessResult r = run(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(read_file(dir_.file("a.ini")), c.a_after);
    EXPECT_EQ(read_file(dir_.file("b.ini")), c.b_after);
    EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"-f", "a.ini", "b.ini", "c.cmd", "cmd", "f"}));
  }
}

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

#if defined(_WIN32)
#include <windows.h>

namespace {

std::wstring to_wide(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &w[0], n);
  return w;
}

// Runs prfmod.exe with the command line `tail` after its name, exactly as
// written (as a batch file hands it over), and returns its exit status.
int run_command_line(const std::wstring& tail, const std::string& cwd) {
  std::wstring line = L"\"" + to_wide(PRFMOD_EXE) + L"\" " + tail;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE null_dev = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = null_dev;
  PROCESS_INFORMATION pi{};
  const std::wstring dir = to_wide(cwd);
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, dir.c_str(), &si, &pi)) {
    CloseHandle(null_dev);
    ADD_FAILURE() << "cannot start prfmod.exe";
    return -1;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(null_dev);
  return static_cast<int>(code);
}

// A backslash before the closing quote escapes it in Windows' own split:
// such a command line is refused whole rather than stored as typed wrong.
TEST_F(Prfmod, RefusesACommandLineWhoseQuotesWindowsLeavesOpen) {
  const char before[] = "[Paths]\r\nDir=C:\\Old\r\n";
  const struct {
    const wchar_t* tail;
    int status;
    const char* after;  // null: as before
  } cases[] = {
      {L"w.ini Paths \"Dir=C:\\Program Files\\App\\\"", 1, nullptr},
      {L"w.ini Paths \"Dir=C:\\Program Files\\App\\\" x", 1, nullptr},
      {L"--quiet w.ini Paths \"Dir=C:\\Program Files\\App\\\"", 1, nullptr},
      {L"w.ini Paths \"Dir=C:\\Program Files\\App\\\\\"", 0, "[Paths]\r\nDir=C:\\Program Files\\App\\\r\n"},
      {L"w.ini Paths \"Dir=C:\\Program Files\\App\"", 0, "[Paths]\r\nDir=C:\\Program Files\\App\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.tail)));
    write_file(dir_.file("w.ini"), before);
    EXPECT_EQ(run_command_line(c.tail, dir_.path()), c.status);
    EXPECT_EQ(read_file(dir_.file("w.ini")), c.after != nullptr ? c.after : before);
  }
}

}  // namespace
#endif  // _WIN32
