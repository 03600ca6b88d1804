// The command front end in-process: term splitting, argument joining, one
// operation line, command files.
#include "cli/frontend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cli/json.h"
#include "cli/options.h"
#include "cli/winquote.h"
#include "support/host_faults.h"
#include "support/iconv.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

using namespace std::string_literals;
using prfmod::extractParam;
using prfmod::joinArguments;
using prfmod::processfile;
using prfmod::processline;
using testing_support::Form;
using testing_support::in_form;
using testing_support::InDirectory;
using testing_support::kForms;
using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::StdoutCapture;
using testing_support::write_file;

// Splits `line` into all its terms, as processline would if it took more.
std::vector<std::string> split_all(std::string line, int removeQuotes = 1) {
  std::vector<std::string> terms;
  char* rest = line.data();
  while (rest != nullptr) terms.push_back(extractParam(&rest, removeQuotes, rest));
  return terms;
}

TEST(ExtractParam, SplitsTerms) {
  struct Case {
    const char* line;
    std::vector<std::string> terms;
  };
  const Case cases[] = {
      {"f s k", {"f", "s", "k"}},
      {"", {""}},
      {"f  s k", {"f", "", "s", "k"}},
      {"f   s", {"f", "", "", "s"}},
      {" f s k", {"", "f", "s", "k"}},
      {"f s ", {"f", "s", ""}},
      {" ", {"", ""}},
      {"a\tb c", {"a\tb", "c"}},
      {"f \"my section\" k", {"f", "my section", "k"}},
      {"f 'my section' k", {"f", "my section", "k"}},
      {"\"it's\" 'say \"hi\"'", {"it's", "say \"hi\""}},
      {"f \"s\"x k", {"f", "s", "", "k"}},
      {"\"s\"", {"s"}},
      {"\"\" x", {"", "x"}},
      {"f \"my section", {"f", "my section"}},
      {"\"", {""}},
      {"key='a b'", {"key='a", "b'"}},
      {"'key=a b'", {"key=a b"}},
      {"x=\"a b\"", {"x=\"a", "b\""}},
      {"f a\\ b", {"f", "a\\ b"}},
      {"a\\\\ b", {"a\\\\ b"}},
      {"\\ x", {"\\ x"}},
      {"x\\", {"x\\"}},
      {"\"a\\\"b\" c", {"a\\\"b", "c"}},
      {"'a\\' b' c", {"a\\' b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(split_all(c.line), c.terms);
  }
}

TEST(ExtractParam, KeepsQuotesWhenAskedTo) {
  EXPECT_EQ(split_all("\"a b\" c", 0), (std::vector<std::string>{"\"a b\"", "c"}));
  EXPECT_EQ(split_all("'a b", 0), (std::vector<std::string>{"'a b"}));
}

TEST(ExtractParam, NullTextAndNullRest) {
  char* rest = reinterpret_cast<char*>(&rest);
  EXPECT_EQ(extractParam(&rest, 1, nullptr), nullptr);
  EXPECT_EQ(rest, nullptr);
  EXPECT_EQ(extractParam(nullptr, 1, nullptr), nullptr);
  char line[] = "a b";
  EXPECT_STREQ(extractParam(nullptr, 1, line), "a");
}

TEST(JoinArguments, KeepsTheUsualLine) {
  // Ordinary arguments join as they always have: blanks between them,
  // double quotes around one with a blank, the user's own quotes untouched.
  struct Case {
    std::vector<const char*> args;
    const char* line;
  };
  const Case cases[] = {
      {{"f", "s", "k"}, "f s k"},
      {{"-f", "s", "k"}, "-f s k"},
      {{"f", "my section", "k"}, "f \"my section\" k"},
      {{"f", "'my", "section'"}, "f 'my section'"},
      {{"f", "a\tb", ""}, "f a\tb "},
      {{" ", "s"}, "\" \" s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string line;
    EXPECT_TRUE(joinArguments(static_cast<int>(c.args.size()), c.args.data(), &line));
    EXPECT_EQ(line, c.line);
  }
  std::string long_key(300, 'k');
  const char* args[] = {"f", "s", long_key.c_str()};
  std::string line;
  EXPECT_TRUE(joinArguments(3, args, &line));
  EXPECT_EQ(line, "f s " + long_key);
}

TEST(Options, LeadingExactNamesUpToTheFirstOtherArgument) {
  struct Case {
    std::vector<const char*> args;
    int first;
    bool end_marker;
    const char* unknown;
    bool json, quiet, verbose;
  };
  const Case cases[] = {
      {{}, 0, false, "", false, false, false},
      {{"f", "s", "k"}, 0, false, "", false, false, false},
      {{"--json", "f", "s"}, 1, false, "", true, false, false},
      {{"--json", "--quiet", "--verbose", "@c"}, 3, false, "", true, true, true},
      // After the first other argument nothing is an option.
      {{"f", "--json", "s"}, 0, false, "", false, false, false},
      {{"-f", "--json"}, 0, false, "", false, false, false},
      // "--" ends them and is no argument itself.
      {{"--", "--json", "s", "k"}, 1, true, "", false, false, false},
      {{"--json", "--", "@x.ini", "S", "k=1"}, 2, true, "", true, false, false},
      {{"--"}, 1, true, "", false, false, false},
      {{"--json", "--", "--"}, 2, true, "", true, false, false},
      // Only exact names; a near one that looks like an option is refused,
      // and the options before it still count.
      {{"--quiet", "--jsno", "f", "s"}, 1, false, "--jsno", false, true, false},
      {{"--JSON", "f", "s"}, 0, false, "--JSON", false, false, false},
      {{"--json=1", "f", "s"}, 0, false, "--json=1", false, false, false},
      {{"--verbose", "--x"}, 1, false, "--x", false, false, true},
      // What can be no option's name keeps its specified meaning.
      {{"--?"}, 0, false, "", false, false, false},
      {{"--@cmd", "s", "k"}, 0, false, "", false, false, false},
      {{"-json", "s", "k"}, 0, false, "", false, false, false},
      {{"---json"}, 0, false, "", false, false, false},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const char* a : c.args) trace += std::string("[") + a + "]";
    SCOPED_TRACE(trace);
    const prfmod::cli::ParsedOptions p =
        prfmod::cli::parse_options(static_cast<int>(c.args.size()), c.args.data());
    EXPECT_EQ(p.first, c.first);
    EXPECT_EQ(p.end_marker, c.end_marker);
    EXPECT_EQ(p.unknown, c.unknown);
    EXPECT_EQ(p.options.json, c.json);
    EXPECT_EQ(p.options.quiet, c.quiet);
    EXPECT_EQ(p.options.verbose, c.verbose);
  }
  const char* all[] = {"--help",  "--version", "--quiet",   "--verbose", "--json",
                       "--check", "--diff",    "--relaxed", "--atomic"};
  const prfmod::cli::ParsedOptions p = prfmod::cli::parse_options(9, all);
  const prfmod::cli::Options& o = p.options;
  EXPECT_EQ(p.first, 9);
  EXPECT_TRUE(o.help && o.version && o.quiet && o.verbose && o.json && o.check && o.diff && o.relaxed &&
              o.atomic);
}

TEST(Json, Utf8IsJudgedByteForByte) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xBC\xE5\x80\xA4\xF0\x9F\x98\x80", true},  // ü 値 😀
      {"\xEF\xBF\xBD", true},                          // U+FFFD itself
      {"\xF4\x8F\xBF\xBF", true},                      // U+10FFFF
      {"\xFF", false},
      {"\x80", false},  // a continuation alone
      {"\xC3", false},  // cut short
      {"\xE5\x80", false},
      {"\xC0\xAF", false},  // overlong '/'
      {"\xE0\x80\xAF", false},
      {"\xF0\x80\x80\xAF", false},
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"a\xC3(b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(prfmod::cli::valid_utf8(c.bytes.data(), c.bytes.size()), c.valid);
  }
}

TEST(Json, StringsAreValidForAnyBytes) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    std::string bytes;
    std::string literal;
  } cases[] = {
      {"", "\"\""},
      {"k=v", "\"k=v\""},
      {"say \"hi\" \\ /", "\"say \\\"hi\\\" \\\\ /\""},
      {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
      {std::string("\0\x01\x1a\x1f\x7f", 5), "\"\\u0000\\u0001\\u001a\\u001f\\u007f\""},
      {"\xC3\xBC", "\"\xC3\xBC\""},
      {"\xFF\xFE", "\"" + fffd + fffd + "\""},
      {"a\xC3", "\"a" + fffd + "\""},
      {"\xED\xA0\x80x", "\"" + fffd + fffd + fffd + "x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    std::string out;
    prfmod::cli::append_json_string(&out, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(out, c.literal);
  }
}

TEST(Json, Base64AsTheStandardGivesIt) {
  // The test vectors of RFC 4648, and bytes of every high value.
  const struct {
    std::string bytes;
    const char* base64;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFF\xFE\xFD", "//79"},
      {std::string("\0\x80", 2), "AIA="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base64);
    std::string out;
    prfmod::cli::append_base64(&out, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(out, c.base64);
  }
}

TEST(Json, TwinFieldsCarryTheExactBytes) {
  prfmod::cli::JsonObject json;
  json.add_string("op", "set");
  json.add_string("value", std::string("\xFF"
                                       "a",
                                       2));
  json.add_optional("key", nullptr);
  json.add_number("status", 0);
  json.add_string_array("entries", {"a=1", "b=\xC3", "c=\xC3\xBC"});
  EXPECT_EQ(
      json.text(),
      "{\"op\":\"set\",\"value\":\"\xEF\xBF\xBD"
      "a\",\"value_base64\":\"/2E=\",\"status\":0,"
      "\"entries\":[\"a=1\",\"b=\xEF\xBF\xBD\",\"c=\xC3\xBC\"],\"entries_base64\":[null,\"Yj3D\",null]}");
  prfmod::cli::JsonObject plain;
  plain.add_string_array("entries", {"a=1"});
  EXPECT_EQ(plain.text(), "{\"entries\":[\"a=1\"]}");
}

TEST(WindowsCommandLine, QuotesLeftOpenAreFound) {
  const struct {
    const char* line;
    bool balanced;
  } cases[] = {
      {"prfmod.exe sample.ini Paths Dir=x", true},
      {"prfmod.exe sample.ini Paths \"Dir=C:\\Program Files\\App\"", true},
      // As first reported: the backslash escapes the closing quote.
      {"prfmod.exe sample.ini Paths \"Dir=C:\\Program Files\\App\\\"", false},
      {"prfmod.exe sample.ini Paths \"Dir=C:\\Program Files\\App\\\\\"", true},
      {"prfmod.exe s \"a\\\" \"b\"", false},
      {"prfmod.exe s \"a\\\"b\" c", true},
      {"prfmod.exe s \\\"a", true},
      {"prfmod.exe s \"never closed", false},
      {"prfmod.exe s \"\"", true},
      // Two quotes inside a quote are one in the text, which leaves the
      // quote: the last one opens another.
      {"prfmod.exe s \"a\"\"b\"", false},
      {"prfmod.exe s \"a\"\"b", true},
      {"prfmod.exe s \"\"\"", true},  // a quote in the text, then out again
      {"prfmod.exe s \"\"\"\"", false},
      {"\"C:\\Program Files\\prfmod.exe\" s k", true},
      {"\"C:\\dir\\\" s k", true},  // the program's name takes no escapes
      {"\"C:\\dir\\\" s \"k", false},
      {"prfmod.exe", true},
      {"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(prfmod::cli::windows_quotes_balanced(c.line), c.balanced);
  }
}

// Runs the tests of one operation in a scratch directory that is the
// current directory, so lines can name the profile `f` as users do.
class Operation : public ::testing::Test {
 protected:
  void TearDown() override { testing_support::reset_host_calls(); }

  // Runs processline on `line`; returns the status and stores the output.
  int run_line(const std::string& line, std::string* out) {
    std::string l = line;
    StdoutCapture capture;
    int rc = processline(l.data());
    *out = testing_support::from_host_lines(capture.text());
    return rc;
  }

  int run_file(const std::string& name, std::string* out) {
    StdoutCapture capture;
    int rc = processfile(name.c_str());
    *out = testing_support::from_host_lines(capture.text());
    return rc;
  }

  ScratchDir dir_;
  InDirectory here_{dir_.path()};
};

// Runs processargs on `args` with every host call that names a path
// refused; returns the status and stores in `*path_calls` how many it made:
// a run that must stop before any profile function shows it by a count of
// 0, and one that wrongly goes on touches no file.
int run_args_fenced(const std::vector<const char*>& args, int* path_calls) {
  *path_calls = 0;
  testing_support::refuse_path_calls(path_calls);
  int rc = prfmod::processargs(static_cast<int>(args.size()), args.data());
  testing_support::reset_host_calls();
  return rc;
}

// A vector that cannot be joined: the run ends with status 1, before any
// profile function, with nothing written.
void expect_refused(const std::vector<const char*>& args) {
  std::string line;
  EXPECT_FALSE(joinArguments(static_cast<int>(args.size()), args.data(), &line)) << line;
  StdoutCapture capture;
  int path_calls = -1;
  EXPECT_EQ(run_args_fenced(args, &path_calls), 1);
  EXPECT_EQ(path_calls, 0);
  EXPECT_EQ(capture.text(), "");
}

TEST(JoinArguments, EveryArgumentComesBackWhole) {
  // What processline must split off: the arguments themselves, the terms
  // given, or nothing (status 1 before any profile function).
  enum Outcome { kWhole, kTerms, kRefused };
  struct Case {
    std::vector<const char*> args;
    Outcome outcome;
    std::vector<std::string> terms{};  // for kTerms
  };
  const Case cases[] = {
      // As first reported.
      {{"a.ini", "m", "p=\"/usr/sbin/sendmail -t -i\""}, kWhole},
      {{"v.desktop", "Desktop Entry", "Exec=sh -c \"vim %F\""}, kWhole},
      {{"g.ini", "remote \"origin\"", "url=/new"}, kWhole},
      {{"w.ini", "S", "Dir=C:\\Program Files\\App\\"}, kWhole},
      {{"w.ini", "S", "path=C:\\dir\\", "extra"}, kRefused},
      // Quotes of either kind, with and without blanks.
      {{"f", "s", "k='v'", "d"}, kWhole},
      {{"f", "s", "k=\"v\"", "d"}, kWhole},
      {{"f", "s", "k='a b'", "d"}, kWhole},
      {{"f", "s", "k=\"a b\"", "d"}, kWhole},
      {{"f", "\"a b\"", "k"}, kWhole},
      {{"f", "'a b'", "k"}, kWhole},
      {{"f", "s", "k=it's \"x\""}, kRefused},
      {{"f", "\"it's\" a", "k"}, kRefused},
      // ... unless a backslash stands before every quote of one kind, or
      // before every blank.
      {{"f", "s", "k=it\\'s \"x\"", "d"}, kWhole},
      {{"f", "s", "k=it's \\\"x\\\" y", "d"}, kWhole},
      {{"f", "s", "k=it's\\ \"x\"", "d"}, kWhole},
      {{"f", "'it\\ \"x\"", "k"}, kRefused},
      // Backslashes: inner ones stay; a trailing one only at the end.
      {{"f", "a\\b", "k\\=v"}, kWhole},
      {{"f", "a\\ b", "k"}, kWhole},
      {{"f", "s", "k=C:\\"}, kWhole},
      {{"f", "s", "\\"}, kWhole},
      {{"f", "s", "k=say \"a b\"\\"}, kWhole},
      {{"f", "s\\", "k"}, kRefused},
      {{"f", "\\", "k"}, kRefused},
      {{"f", "a b\\", "k"}, kRefused},
      {{"f", "s", "k=C:\\\\", ""}, kRefused},
      // Empty arguments and blanks alone.
      {{"", "s", "k"}, kWhole},
      {{"f", "", "k"}, kWhole},
      {{"f", "s", ""}, kWhole},
      {{"f", "a b", ""}, kWhole},
      {{"f", "s", "", ""}, kWhole},
      {{"f", " ", "  "}, kWhole},
      // Quotes of the user's own, as on an operation line.
      {{"f", "'my", "section'"}, kTerms, {"f", "my section"}},
      {{"f", "'my", "section'", "k"}, kTerms, {"f", "my section", "k"}},
      {{"f", "\"a", "b c", "d\"", "k"}, kTerms, {"f", "a b c d", "k"}},
      {{"f", "'s'", "k"}, kTerms, {"f", "s", "k"}},
      {{"f", "''", "k"}, kTerms, {"f", "", "k"}},
      {{"f", "s", "k", "'never", "closed"}, kTerms, {"f", "s", "k", "never closed"}},
      {{"f", "'a\\'", "b'", "k"}, kTerms, {"f", "a\\' b", "k"}},
      {{"f", "'a", "'", "k"}, kTerms, {"f", "a ", "k"}},
      {{"f", "\"s\"x", "k"}, kRefused},
      {{"f", "'my", "sec'tion", "k"}, kRefused},
      {{"f", "'a", "b' c"}, kRefused},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const char* a : c.args) trace += std::string("[") + a + "]";
    SCOPED_TRACE(trace);
    if (c.outcome == kRefused) {
      expect_refused(c.args);
      continue;
    }
    std::string line;
    ASSERT_TRUE(joinArguments(static_cast<int>(c.args.size()), c.args.data(), &line));
    const std::vector<std::string> whole(c.args.begin(), c.args.end());
    EXPECT_EQ(split_all(line), c.outcome == kWhole ? whole : c.terms) << line;
  }
}

// Whether `arg` can be written as a term of its own at all, followed by
// another term unless it is the last: bare, in either kind of quote, or
// with the closing quote left off at the end of the line. The splitter is
// the judge.
bool splits_back(const std::string& arg, bool last) {
  static std::map<std::pair<std::string, bool>, bool> known;
  auto at = known.find({arg, last});
  if (at != known.end()) return at->second;
  const std::string forms[] = {arg, '"' + arg + '"', "'" + arg + "'", '"' + arg, "'" + arg};
  for (std::string line : forms) {
    std::vector<std::string> want{arg};
    if (!last) {
      line += " x";
      want.push_back("x");
    } else if (line.size() > arg.size() + 1) {
      continue;  // a closed quote never needs leaving off
    }
    if (split_all(line) == want) return known[{arg, last}] = true;
  }
  return known[{arg, last}] = false;
}

// What joining `args` must split back into: each argument whole, except
// that one with no blank beginning with a quote opens a quote of the
// user's own, which takes the rest of the line up to the next such quote
// with no backslash before it. None (refusal) where some argument cannot
// be written whole, or where that quote closes inside an argument.
std::optional<std::vector<std::string>> expected_terms(const std::vector<std::string>& args) {
  std::vector<std::string> terms;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const char q = a.empty() ? '\0' : a[0];
    if ((q != '\'' && q != '"') || a.find(' ') != std::string::npos) {
      if (!splits_back(a, i + 1 == args.size())) return std::nullopt;
      terms.push_back(a);
      continue;
    }
    std::string rest = a.substr(1);
    std::vector<std::size_t> ends{rest.size()};
    for (std::size_t j = i + 1; j < args.size(); ++j) {
      rest += " " + args[j];
      ends.push_back(rest.size());
    }
    std::size_t k = 0;
    while (k < rest.size() && !(rest[k] == q && (k == 0 || rest[k - 1] != '\\'))) ++k;
    if (k == rest.size()) {
      terms.push_back(rest);
      break;
    }
    auto end = std::find(ends.begin(), ends.end(), k + 1);
    if (end == ends.end()) return std::nullopt;
    terms.push_back(rest.substr(0, k));
    i += end - ends.begin();
  }
  return terms;
}

// Checks one argument vector: the joined line splits into exactly the
// terms above, or the run is refused before any profile function. Returns
// false, after a failure naming the vector, when neither holds.
bool check_round_trip(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::string line;
  const bool joined = joinArguments(static_cast<int>(argv.size()), argv.data(), &line);
  const auto want = expected_terms(args);
  if (joined && want) {
    if (split_all(line) == *want) return true;
  } else if (!joined && !want) {
    int path_calls = -1;
    if (run_args_fenced(argv, &path_calls) == 1 && path_calls == 0) return true;
  }
  std::string trace;
  for (const std::string& a : args) trace += "[" + a + "]";
  ADD_FAILURE() << trace << (joined ? " joined to " + line : " refused") << (want ? "" : ", must be refused");
  return false;
}

// Every string of up to `max_len` characters from those that matter to the
// splitter.
std::vector<std::string> short_words(int max_len) {
  std::vector<std::string> words{""};
  for (std::size_t from = 0; from < words.size(); ++from) {
    if (words[from].size() == static_cast<std::size_t>(max_len)) continue;
    for (char c : {'a', ' ', '\'', '"', '\\'}) words.push_back(words[from] + c);
  }
  return words;
}

// Checks every vector of `count` arguments drawn from `words`; false after
// the first that fails.
bool round_trip_all(const std::vector<std::string>& words, std::vector<std::string>* args,
                    std::size_t count) {
  if (args->size() == count) return check_round_trip(*args);
  for (const std::string& w : words) {
    args->push_back(w);
    const bool ok = round_trip_all(words, args, count);
    args->pop_back();
    if (!ok) return false;
  }
  return true;
}

TEST(JoinArguments, RoundTripsEveryShortVector) {
  // Two arguments of up to four characters; three and four of up to two,
  // enough for a quote of the user's own to span them.
  std::vector<std::string> args;
  ASSERT_TRUE(round_trip_all(short_words(4), &args, 2));
  ASSERT_TRUE(round_trip_all(short_words(2), &args, 3));
  ASSERT_TRUE(round_trip_all(short_words(2), &args, 4));
}

TEST(JoinArguments, RoundTripsRandomVectors) {
  std::mt19937 rng(14);
  const char alphabet[] = "ab= '\"\\\t";
  std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof alphabet) - 2);
  std::uniform_int_distribution<int> count(1, 7);
  std::uniform_int_distribution<int> length(0, 10);
  for (int round = 0; round < 200000; ++round) {
    std::vector<std::string> args(count(rng));
    for (std::string& a : args) {
      for (int n = length(rng); n > 0; --n) a += alphabet[pick(rng)];
    }
    if (!check_round_trip(args)) return;
  }
}

const char kProfile[] =
    "[s]\r\n"
    "k=v\r\n"
    "=ek\r\n"
    "e=\r\n"
    "[my section]\r\n"
    "a=1\r\n"
    "[s=]\r\n"
    "k=eq\r\n"
    "[s=x]\r\n"
    "x=1\r\n"
    "[a\\ b]\r\n"
    "y=2\r\n"
    "[]\r\n"
    "s=blank section\r\n"
    "[empty]\r\n"
    "; no key lines\r\n";

// What an operation should leave in the profile: kProfile with the first
// `from` replaced by `to`; an empty `from` appends `to`; a null `from`
// means unchanged.
std::string edited_profile(const char* from, const char* to) {
  std::string p = kProfile;
  if (from == nullptr) return p;
  if (*from == '\0') return p + to;
  std::size_t at = p.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) p.replace(at, std::strlen(from), to);
  return p;
}

struct LineCase {
  const char* line;
  int status;
  const char* out;
  const char* from;  // profile edit expected, as for edited_profile
  const char* to;
};

using ProcessLine = Operation;

TEST_F(ProcessLine, ReadsValuesAndSections) {
  const struct {
    const char* line;
    int status;
    const char* out;
  } cases[] = {
      {"f s k", 0, "v\n"},
      {"f s k def", 0, "v\n"},
      {"f s missing def", 0, "def\n"},
      {"nofile s k def", 0, "def\n"},
      {"nofile s k", 1, ""},
      {"f s missing", 1, ""},
      {"f s e", 1, ""},
      {"f s e def", 1, ""},
      {"f s missing d e", 0, "d\n"},
      {"f s", 0, "k=v\n=ek\ne=\n"},
      {"f absent", 1, ""},
      {"f empty", 1, ""},
      {"f s ", 0, "ek\n"},
      {" f s k", 0, "k\n"},
      {"f  s k", 0, "blank section\n"},
      {"f \"s\"x k", 0, "ek\n"},
      {"f \"my section", 0, "a=1\n"},
      {"f \"my section\" a", 0, "1\n"},
      {"f 'my section' a 0", 0, "1\n"},
      {"f a\\ b", 0, "y=2\n"},
      {"f s= k", 0, "eq\n"},
      {"f s=x", 0, "x=1\n"},
      {"f s=x k", 1, ""},
      {"", 1, ""},
      {"f", 1, ""},
      {"\"f s k\"", 1, ""},
      {"'f s k", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    write_file(dir_.file("f"), kProfile);
    std::string out;
    EXPECT_EQ(run_line(c.line, &out), c.status);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(read_file(dir_.file("f")), kProfile);
  }
}

TEST_F(ProcessLine, SetsAndDeletes) {
  const LineCase cases[] = {
      {"f s k=new", 0, "", "k=v\r\n", "k=new\r\n"},     {"f s k=a=b", 0, "", "k=v\r\n", "k=a=b\r\n"},
      {"f s =v", 0, "", "=ek\r\n", "=v\r\n"},           {"f s 'k=a b'", 0, "", "k=v\r\n", "k=a b\r\n"},
      {"f s k=w ignored", 0, "", "k=v\r\n", "k=w\r\n"}, {"f s n=1", 0, "", "e=\r\n", "e=\r\nn=1\r\n"},
      {"f new k=1", 0, "", "", "\r\n[new]\r\nk=1\r\n"}, {"f s k=", 0, "", "k=v\r\n", ""},
      {"f s k= extra", 0, "", "k=v\r\n", ""},           {"f s=", 0, "", "[s]\r\nk=v\r\n=ek\r\ne=\r\n", ""},
      {"f s= k=z", 0, "", "k=eq\r\n", "k=z\r\n"},       {"nofile s k=v", 1, "", nullptr, nullptr},
      {"nofile s=", 1, "", nullptr, nullptr},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    write_file(dir_.file("f"), kProfile);
    std::string out;
    EXPECT_EQ(run_line(c.line, &out), c.status);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(read_file(dir_.file("f")), edited_profile(c.from, c.to));
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"f"});
  }
}

// A section of `count` key lines of `len` characters.
std::string big_section(int count, std::size_t len) {
  std::string p = "[big]\n";
  for (int i = 0; i < count; ++i) {
    std::string line = "k" + std::to_string(i) + "=";
    line.resize(len, 'x');
    p += line + "\n";
  }
  return p;
}

TEST_F(ProcessLine, DeliversValuesAndListingsWhole) {
  // Past the old limits: 255 characters a value, 32767 bytes a listing.
  struct Case {
    const char* what;
    std::string profile;
    const char* line;
    std::string out;
  };
  const std::string mib(1 << 20, 'v');
  const std::string listing = big_section(10000, 70);
  const Case cases[] = {
      {"a value of 1 MiB", "[s]\nk=" + mib + "\n", "f s k", mib + "\n"},
      {"a 300-byte key line", "[s]\nk=" + std::string(298, 'w') + "\n", "f s k",
       std::string(298, 'w') + "\n"},
      {"10,000 entries", listing, "f big", listing.substr(std::string("[big]\n").size())},
      {"entries of 300 bytes", big_section(3, 300), "f big", big_section(3, 300).substr(6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir_.file("f"), c.profile);
    std::string out;
    EXPECT_EQ(run_line(c.line, &out), 0);
    EXPECT_EQ(out.size(), c.out.size());
    EXPECT_TRUE(out == c.out);
  }
}

using ProcessFile = Operation;

TEST_F(ProcessFile, RunsLinesUntilOneFails) {
  const std::string exact(243, 'd');  // "f s missing " + exact: 255 characters
  struct Case {
    const char* name;
    std::string cmd;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {"final line end", "f s k\nf s k\n", 0, "v\nv\n"},
      {"no final line end", "f s k\nf s k", 0, "v\nv\n"},
      {"CR LF", "f s k\r\nf s k\r\n", 0, "v\nv\n"},
      {"CRs before the line ends", "f s k\r\r\nf s k\r\x1a", 0, "v\nv\n"},
      {"CR-only line ends", "f s k\rf s k\r", 1, ""},
      {"a CR inside a line", "f s k\nf s missing a\rb\nf s k", 1, "v\n"},
      {"empty line between", "f s k\n\nf s k\n", 1, "v\n"},
      {"empty line last", "f s k\n\n", 1, "v\n"},
      {"failing first line", "f s missing\nf s k\n", 1, ""},
      {"failing last line", "f s k\nf s missing", 1, "v\n"},
      {"empty", "", 1, ""},
      {"only CRs", "\r\r", 1, ""},
      {"one empty line", "\n", 1, ""},
      {"text after Ctrl-Z",
       "f s k\n\x1a"
       "f s missing\n",
       0, "v\n"},
      {"Ctrl-Z mid-line", "f s k\x1a missing\n", 0, "v\n"},
      {"255 characters", "f s missing " + exact + "\n", 0, exact + "\n"},
      {"leading blank", " f s k", 0, "k\n"},
  };
  // A command file in UTF-16 of either byte order, with its mark, runs the
  // same lines.
  for (const Case& c : cases) {
    for (const Form& form : kForms) {
      SCOPED_TRACE(std::string(c.name) + ", " + form.name);
      write_file(dir_.file("f"), "[s]\r\nk=v\r\n");
      write_file(dir_.file("cmd"), in_form(form, c.cmd));
      std::string out;
      EXPECT_EQ(run_file("cmd", &out), c.status);
      EXPECT_EQ(out, c.out);
    }
  }
}

// A UTF-16 command file sets and reads text beyond ASCII in a UTF-8 profile
// as given. A line with an unpaired surrogate would set or look for a U+FFFD
// that the file does not hold: it is not run, and ends the run. The lines
// before it run; an odd byte at the end of the file is no character, and
// the line before it runs whole.
TEST_F(ProcessFile, RunsUtf16CommandFiles) {
  const std::string fffd = "\xEF\xBF\xBD";
  // f s k=<x>, then f s k, little-endian.
  auto set_and_read = [](const std::string& x) {
    return "f\0 \0s\0 \0k\0=\0"s + x + "\n\0f\0 \0s\0 \0k\0\n\0"s;
  };
  struct Case {
    const char* name;
    std::string cmd;  // after the FF FE mark
    int status;
    std::string out;
    std::string value;  // of k afterwards
  };
  const Case cases[] = {
      {"accented Latin and CJK", set_and_read("\xe9\0\x24\x50"s), 0, "é値\n", "é値"},
      {"outside the BMP", set_and_read("\x3d\xd8\x00\xde"s), 0, "\xf0\x9f\x98\x80\n", "\xf0\x9f\x98\x80"},
      {"a U+FFFD that the file holds", set_and_read("\xfd\xff"s), 0, fffd + "\n", fffd},
      {"a high surrogate alone", set_and_read("\x3d\xd8"s), 1, "", "v"},
      {"a low surrogate alone", set_and_read("x\0\x00\xdc"s), 1, "", "v"},
      {"after a line that runs", "f\0 \0s\0 \0k\0\n\0"s + set_and_read("\x3d\xd8"s), 1, "v\n", "v"},
      {"a high surrogate at the end", "f\0 \0s\0 \0k\0=\0\x3d\xd8"s, 1, "", "v"},
      {"an odd byte at the end", set_and_read("w\0"s) + "x", 0, "w\n", "w"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir_.file("f"), "[s]\r\nk=v\r\n");
    write_file(dir_.file("cmd"), "\xFF\xFE" + c.cmd);
    std::string out;
    EXPECT_EQ(run_file("cmd", &out), c.status);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(read_file(dir_.file("f")), "[s]\r\nk=" + c.value + "\r\n");
  }
}

TEST_F(ProcessFile, NeverSplitsALongLine) {
  // Cut at 255 characters, the tail would be the line "f s k=cut"; read
  // whole, the line holds terms after its default and is not run at all.
  std::string def(243, 'd');
  write_file(dir_.file("f"), "[s]\r\nk=v\r\n");
  write_file(dir_.file("cmd"), "f s missing " + def + " f s k=cut\n");
  std::string out;
  EXPECT_EQ(run_file("cmd", &out), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(read_file(dir_.file("f")), "[s]\r\nk=v\r\n");
  // A default of any length comes back whole.
  def.assign(1000, 'd');
  write_file(dir_.file("cmd"), "f s missing " + def + "\n");
  EXPECT_EQ(run_file("cmd", &out), 0);
  EXPECT_EQ(out, def + "\n");
}

TEST_F(ProcessFile, RefusesLinesThatCannotBeWhatWasMeant) {
  // Each line stands between a read that runs and a set that must not.
  struct Case {
    const char* line;
    int status;
    const char* out;  // of the line itself
  };
  const Case cases[] = {
      {"f s k=a  b", 1, ""},
      {"f s 'k=it's fine'", 1, ""},
      {"f s \"k=He said \"hi\"\"", 1, ""},
      {"f s k nokey d e", 1, ""},
      {"f s k d \"e", 1, ""},
      {"f s k= extra", 1, ""},
      {"f s k=v ", 1, ""},
      {"f \"s\"x k", 1, ""},
      {"\"f\"s k", 1, ""},
      {"f s k \"d\"e", 1, ""},
      // Whole: quotes that close at the end of a term, a default with its
      // blanks quoted, an unclosed quote running to the end of the line.
      {"f 's' 'k=a b'", 0, ""},
      {"f s missing 'a b'", 0, "a b\n"},
      {"f s missing \"a b", 0, "a b\n"},
      {"f s missing ", 1, ""},
      {"f s k ''", 0, "v\n"},
      {"f \"s\" k", 0, "v\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    write_file(dir_.file("f"), "[s]\r\nk=v\r\n[s' x]\r\nk=w\r\n");
    write_file(dir_.file("cmd"), std::string("f s k\n") + c.line + "\nf s k=changed\n");
    std::string out;
    const int rc = run_file("cmd", &out);
    EXPECT_EQ(rc, c.status == 0 ? 0 : 1);
    EXPECT_EQ(out, "v\n" + std::string(c.out));
    // A line that runs goes on to the set; one that fails ends the run.
    const std::string k = c.status == 0 ? "changed" : "v";
    EXPECT_EQ(read_file(dir_.file("f")), "[s]\r\nk=" + k + "\r\n[s' x]\r\nk=w\r\n");
  }
}

TEST_F(ProcessFile, EachLineSeesTheChangesBeforeIt) {
  write_file(dir_.file("f"), "[s]\r\nk=v\r\n");
  write_file(dir_.file("cmd"),
             "f s k=w\n"
             "f s k\n"
             "f t n=1\n"
             "f t\n"
             "f s=\n"
             "f s k fallback\n");
  std::string out;
  EXPECT_EQ(run_file("cmd", &out), 0);
  EXPECT_EQ(out, "w\nn=1\nfallback\n");
  // The empty line that the new section brought stays: it stood after the
  // deleted section, not above it.
  EXPECT_EQ(read_file(dir_.file("f")), "\r\n[t]\r\nn=1\r\n");
}

TEST_F(ProcessFile, StopsWithoutRunningAnything) {
  std::string out;
  EXPECT_EQ(run_file("no-such-file", &out), 1);
  EXPECT_EQ(run_file("", &out), 1);
  EXPECT_EQ(run_file(".", &out), 1);  // a directory
  EXPECT_EQ(out, "");
}

// A read error on the command file must not pass for its end.
testing_support::FileId g_cmd_file;
int g_cmd_reads;
void fail_second_read_of(const std::string& path) {
  ASSERT_TRUE(testing_support::file_id_of(path, &g_cmd_file));
  g_cmd_reads = 0;
  testing_support::filter_reads([](const testing_support::ReadCall& call) -> std::int64_t {
    if (call.file() == g_cmd_file && ++g_cmd_reads > 1) return -1;
    return static_cast<std::int64_t>(call.want);
  });
}

TEST_F(ProcessFile, ReadErrorFails) {
  write_file(dir_.file("f"), "[s]\r\nk=v\r\n");
  write_file(dir_.file("cmd"), "f s k\n");
  fail_second_read_of(dir_.file("cmd"));
  std::string out;
  EXPECT_EQ(run_file("cmd", &out), 1);
  EXPECT_EQ(out, "v\n");
}

}  // namespace
