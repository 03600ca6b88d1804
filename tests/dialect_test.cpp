// The common dialect (PRFMOD_RELAXED): `key = value` lines, `;` and `#`
// comments, indented lines, on small profiles and on real ones as Debian
// ships them, against Python's configparser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "prfmod/status.h"
#include "support/iconv.h"
#include "support/scratch.h"
#if !defined(_WIN32)
#include <unistd.h>

#include "support/process.h"
#endif

namespace {

using testing_support::Form;
using testing_support::in_form;
using testing_support::kForms;
using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;

// Callback handed to prfmod_read and prfmod_list. `ctx` must point to a vector of strings. Each
// call adds one entry built from pointer and length, so the text needs no terminating NUL, and a
// call with length 0 still adds an empty entry.
int append(void* ctx, const char* text, std::size_t len) {
  static_cast<std::vector<std::string>*>(ctx)->emplace_back(text, len);
  return 0;
}

// A keyed read: "value", or "!code" when nothing was found.
std::string get(const std::string& file, const char* app, const char* key, unsigned flags = PRFMOD_RELAXED) {
  std::vector<std::string> got;
  // Both the return value and the number of callback calls must be 1, so a key with an empty value
  // gives "" while a key that was not found gives "!" and a code name. A test can thus tell the
  // two apart.
  if (prfmod_read(nullptr, app, key, file.c_str(), flags, append, &got) == 1 && got.size() == 1)
    return got[0];
  // The status belongs to the latest library call, so it is fetched before anything else can
  // replace it.
  prfmod_status st;
  prfmod_last_status(&st);
  return std::string("!") + prfmod_code_name(st.code);
}

std::vector<std::string> list(const std::string& file, const char* app) {
  std::vector<std::string> got;
  // The return value is dropped: when the callback is never called, the caller just sees an empty
  // vector.
  prfmod_list(nullptr, app, file.c_str(), PRFMOD_RELAXED, append, &got);
  return got;
}

class Dialect : public ::testing::Test {
 protected:
  // Overwrites the one file of the fixture, so a later call in the same test replaces the earlier
  // bytes under the same path.
  std::string profile(const std::string& bytes) {
    write_file(path(), bytes);
    return path();
  }
  std::string path() const { return dir_.file("p.ini"); }
  // GoogleTest builds a new fixture object for each test, so tests do not share this directory.
  ScratchDir dir_;
};

TEST_F(Dialect, ReadsKeysWithBlanksAroundThem) {
  // `Case` and `case` name one key because names compare without case: the keyed read below
  // expects the first value, "1", while the listing expects both lines. The `k` in the second
  // section shows that a search stops at the next header.
  const std::string text =
      "; comment = 1\n"
      "  [ PHP ]  \n"
      "memory_limit = 128M\n"
      "\tindented\t=\tv 1\t \n"
      "; commented = 2\n"
      "  # hashed = 3\n"
      "quoted = \"a b\"  \n"
      "single\t= 'x' \t\n"
      "empty =   \n"
      "Case = 1\n"
      "case = 2\n"
      "[ next]\n"
      "k = in next\n";
  const struct {
    const char* app;
    const char* key;
    // The exact string get() returns: a value without its outer quotes and blanks, or "!" and the
    // code name.
    const char* want;
  } cases[] = {
      {"PHP", "memory_limit", "128M"},
      {"  php\t", " MEMORY_LIMIT\t", "128M"},
      {"PHP", "indented", "v 1"},
      {"PHP", "commented", "!no-such-key"},
      {"PHP", "; commented", "!no-such-key"},
      {"PHP", "# hashed", "!no-such-key"},
      {"PHP", "quoted", "a b"},
      {"PHP", "single", "x"},
      {"PHP", "empty", ""},
      {"PHP", "case", "1"},
      {"next", "k", "in next"},
      {"PHP", "k", "!no-such-key"},
      {"nope", "k", "!no-such-section"},
  };
  // The same text is stored once per form, and the expectations stay the same for each.
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    const std::string file = profile(in_form(form, text));
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.app) + "/" + c.key);
      EXPECT_EQ(get(file, c.app, c.key), c.want);
    }
    // Comment lines are no key lines, so a listing leaves them out.
    EXPECT_EQ(list(file, "php"),
              (std::vector<std::string>{"memory_limit = 128M", "\tindented\t=\tv 1\t ", "quoted = \"a b\"  ",
                                        "single\t= 'x' \t", "empty =   ", "Case = 1", "case = 2"}));
    // Without the flag nothing is trimmed, as the format says.
    EXPECT_EQ(get(file, "PHP", "memory_limit", 0), "!no-such-section");
  }
}

// What a write in the common dialect leaves, in each form of the profile.
struct WriteCase {
  const char* what;
  std::string before;
  // Only pointers are kept here. Cases built from the c_str() of a temporary string work because
  // the temporaries live until the end of the full expression that calls expect_writes; a vector
  // stored in a variable first would be left with dangling pointers.
  const char* app;
  // A null key with a null value asks for the whole section to be deleted; a key with a null value
  // asks for that key's lines to be deleted.
  const char* key;
  const char* value;
  std::string after;  // empty: refused with `code`, the profile unchanged
  // Compared only for refusals; cases with an `after` text carry 0 here and it is not looked at.
  int code;
};

// Runs each case in each form, in a new directory every time, so no result depends on an earlier
// write. Files are compared in their stored bytes, which also covers the encoding of the written
// line.
void expect_writes(const std::vector<WriteCase>& cases) {
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Form& form : kForms) {
      SCOPED_TRACE(form.name);
      ScratchDir dir;
      const std::string file = dir.file("p.ini");
      const std::string before = in_form(form, c.before);
      write_file(file, before);
      const int rc =
          prfmod_write(nullptr, c.app, c.key, c.value, file.c_str(), PRFMOD_RELAXED, nullptr, nullptr);
      prfmod_status st;
      // Taken before get() below makes further library calls that could change it.
      prfmod_last_status(&st);
      if (c.after.empty()) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(st.code, c.code) << prfmod_code_name(st.code);
        EXPECT_EQ(read_file(file), before);
        continue;
      }
      EXPECT_EQ(rc, 1) << prfmod_code_name(st.code);
      EXPECT_EQ(read_file(file), in_form(form, c.after));
      // What was set reads back.
      if (c.key != nullptr && c.value != nullptr) {
        // Deletes are kept out by the null check above, since there is no value to compare and a
        // null pointer cannot be compared as a string.
        EXPECT_EQ(get(file, c.app, c.key), c.value);
      }
    }
  }
}

TEST_F(Dialect, SetsKeepTheLineUpToItsValue) {
  // The part of the line before the old value stays, blanks after '=' included: "\tk\t=\t" is kept
  // and only "old" with its quotes gives way to new. Where nothing follows '=', as in "k =", the
  // value is joined directly, giving "k =v".
  expect_writes({
      {"blanks around '='", "[PHP]\nmemory_limit = 128M\n", "PHP", "memory_limit", "256M",
       "[PHP]\nmemory_limit = 256M\n", 0},
      {"indented, the key as spelled", "[global]\n   Workgroup = WORKGROUP\n", "GLOBAL", "workgroup", "HOME",
       "[global]\n   Workgroup = HOME\n", 0},
      {"tabs, and the old value's quotes go", "[s]\n\tk\t=\t\"old\"\n", "s", "k", "new", "[s]\n\tk\t=\tnew\n",
       0},
      {"an empty old value", "[s]\nk =\n", "s", "k", "v", "[s]\nk =v\n", 0},
      {"every line of the key", "[s]\nk = 1\n  K=2\n", "s", "k", "3", "[s]\nk = 3\n  K=3\n", 0},
      {"an indented header", "  [ s ]\nk = 1\n", "s", "k", "2", "  [ s ]\nk = 2\n", 0},
      {"a comment that holds '=' is left alone", "[s]\n;k = 1\n#k = 1\nk = 1\n", "s", "k", "2",
       "[s]\n;k = 1\n#k = 1\nk = 2\n", 0},
      {"names asked with blanks", "[s]\nk = 1\n", " s\t", "\tk ", "2", "[s]\nk = 2\n", 0},
      {"CR LF stays", "[s]\r\nk = 1\r\n", "s", "k", "2", "[s]\r\nk = 2\r\n", 0},
  });
}

TEST_F(Dialect, NewLinesFollowTheSectionsSpacing) {
  // In the first case the pattern comes from "   a  =  1", the first key line, not from the
  // comment above it or the nearer "b=2". The new line goes before the blank line that precedes
  // the next header. A new section starts without spacing, even when other sections have some.
  expect_writes({
      {"spaced as the first key line", "[s]\n; a = comment\n   a  =  1\nb=2\n\n[t]\n", "s", "c", "3",
       "[s]\n; a = comment\n   a  =  1\nb=2\n   c  =  3\n\n[t]\n", 0},
      {"a section without spacing", "[s]\na=1\n", "s", "b", "2", "[s]\na=1\nb=2\n", 0},
      {"a section without key lines", "[s]\n; x = 1\n", "s", "b", "2", "[s]\n; x = 1\nb=2\n", 0},
      {"a new section, its name as compared", "[s]\na = 1\n", " t ", " k ", "v", "[s]\na = 1\n\n[t]\nk=v\n",
       0},
  });
}

TEST_F(Dialect, DeletesRemoveTheMatchingLines) {
  // Deleting a key removes each line that matches it, here " a = 1" and "A=3", but not the
  // commented one. Deleting a section also takes the blank line before its header, so "x = 0" ends
  // up directly above "[t]".
  expect_writes({
      {"a key", "[s]\n a = 1\n;a = 2\nA=3\nb = 4\n", "s", "a", nullptr, "[s]\n;a = 2\nb = 4\n", 0},
      {"a section under an indented header", "x = 0\n\n  [ s ]  \na = 1\n[t]\nb = 2\n", " S", nullptr,
       nullptr, "x = 0\n[t]\nb = 2\n", 0},
  });
}

TEST_F(Dialect, RefusesWhatWouldReadBackAsSomethingElse) {
  const std::string ok = "[s]\nk = 1\n";
  // The lengths are chosen around 255: 254 letters plus two brackets make a header of 256
  // characters. In the last case 200 blanks, a 60-character key and one blank put 261 characters
  // before '=', although the key alone would fit easily.
  expect_writes({
      {"a key that reads as a comment", ok, "s", " ;k", "1", "", PRFMOD_SET_COMMENT},
      {"... with '#'", ok, "s", "#k", "1", "", PRFMOD_SET_COMMENT},
      {"a line break", ok, "s", "k", "a\nb", "", PRFMOD_SET_LINE_BREAK},
      {"'=' in the key", ok, "s", "k=j", "1", "", PRFMOD_SET_KEY_EQUALS},
      {"a new key line that reads as a header", ok, "s", "[j", "x]", "", PRFMOD_SET_HEADER},
      // The line kept up to its old value, and the new value, make a header.
      {"a replaced line that reads as a header", "[s]\n[j = 1\n", "s", "[j", "x]", "", PRFMOD_SET_HEADER},
      {"a header too long", ok, std::string(254, 'h').c_str(), "k", "1", "", PRFMOD_SET_TOO_LONG},
      // The section's spacing would push '=' past the 255th character.
      {"'=' pushed too far by the spacing", "[s]\n" + std::string(200, ' ') + "a = 1\n", "s",
       std::string(60, 'k').c_str(), "1", "", PRFMOD_SET_TOO_LONG},
  });
}

#if !defined(_WIN32)
const std::string kData = std::string(PRFMOD_TEST_DATA) + "/dialect/";

// The lines of `text`, without their line ends.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline removes only '\n', so a '\r' would stay at the end of a line and show up in
  // comparisons.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// configparser's sections, keys and values of `file`, or nothing when
// Python is not at hand. Keys keep their spelling; the last of a repeated
// key would win there, and the files hold none.
std::vector<std::vector<std::string>> configparser_entries(const std::string& file) {
  // `strict=False` accepts repeated names, `interpolation=None` leaves '%' in values alone, and
  // `optionxform = str` stops keys from being lowercased. Fields are printed in hex so that blanks
  // inside them cannot split a word.
  static const char kScript[] =
      "import configparser, sys\n"
      "c = configparser.RawConfigParser(strict=False, interpolation=None)\n"
      "c.optionxform = str\n"
      "c.read(sys.argv[1], encoding='utf-8')\n"
      "for s in c.sections():\n"
      "    for k, v in c.items(s):\n"
      "        print(*('x' + t.encode().hex() for t in (s, k, v)))\n";
  std::vector<std::vector<std::string>> entries;
  const testing_support::ProcessResult r =
      testing_support::run_process("/usr/bin/python3", {"-c", kScript, file});
  if (r.status != 0) return entries;
  std::istringstream in(r.out);
  for (std::string s, k, v; in >> s >> k >> v;) {
    std::vector<std::string> e;
    for (const std::string& hex : {s, k, v}) {
      std::string bytes;
      // "x6b31" has size 5, so i takes 1 and 3 and gives "k1". A lone "x", printed for an empty
      // value, skips the loop and gives an empty string.
      for (std::size_t i = 1; i + 1 < hex.size(); i += 2) {  // after the 'x' that keeps it a word
        bytes += static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16));
      }
      e.push_back(bytes);
    }
    entries.push_back(e);
  }
  return entries;
}

// php.ini and smb.conf as Debian ships them: every key that configparser
// finds is found with its value; a set changes the value of that line and
// nothing else; a listing holds the key lines and no comment.
TEST(RealProfiles, ReadAndChangedAsConfigparserSeesThem) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
  for (const char* name : {"php.ini", "smb.conf"}) {
    SCOPED_TRACE(name);
    const std::string original = read_file(kData + name);
    const auto entries = configparser_entries(kData + name);
    // Without this check an empty result, as after a failed Python run, would let the loops below
    // pass without testing anything.
    ASSERT_GT(entries.size(), 20u) << "configparser found too little";
    // Number of configparser keys per section, later held against the number of lines listed for
    // it. The two agree only because no key is repeated within a section.
    std::map<std::string, std::size_t> keys_in;
    ScratchDir dir;
    const std::string file = dir.file(name);
    write_file(file, original);
    for (const auto& e : entries) {
      SCOPED_TRACE(e[0] + "/" + e[1]);
      EXPECT_EQ(get(file, e[0].c_str(), e[1].c_str()), e[2]);
      ++keys_in[e[0]];
    }
    for (const auto& [section, count] : keys_in) {
      SCOPED_TRACE(section);
      const std::vector<std::string> listed = list(file, section.c_str());
      EXPECT_EQ(listed.size(), count);
      for (const std::string& line : listed) {
        const std::size_t first = line.find_first_not_of(" \t");
        EXPECT_TRUE(line[first] != ';' && line[first] != '#') << line;
      }
    }
    const std::vector<std::string> before = lines_of(original);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& e = entries[i];
      SCOPED_TRACE(e[0] + "/" + e[1]);
      // Each set starts from the original text again, so exactly one line may differ from
      // `before`.
      write_file(file, original);
      // The index makes the value different for each entry, so a leftover from an earlier round
      // could not pass as this one's result.
      const std::string value = "changed " + std::to_string(i);
      ASSERT_EQ(prfmod_write(nullptr, e[0].c_str(), e[1].c_str(), value.c_str(), file.c_str(), PRFMOD_RELAXED,
                             nullptr, nullptr),
                1);
      const std::string now = read_file(file);
      EXPECT_EQ(now.find('\r'), std::string::npos) << "LF line ends kept";
      const std::vector<std::string> after = lines_of(now);
      // Equal line counts are needed before the loop below may index both vectors with the same n.
      ASSERT_EQ(after.size(), before.size());
      std::vector<std::size_t> changed;
      for (std::size_t n = 0; n < before.size(); ++n) {
        if (before[n] != after[n]) changed.push_back(n);
      }
      ASSERT_EQ(changed.size(), 1u);
      const std::string& old_line = before[changed[0]];
      const std::string& new_line = after[changed[0]];
      // Counts back from the line's end: "memory_limit = 128M" has 19 characters and its value 4,
      // so the value starts at 15. This holds only where the value ends the line, with no quotes
      // or blanks after it, which the next check confirms.
      const std::size_t value_at = old_line.size() - e[2].size();
      EXPECT_EQ(old_line.substr(value_at), e[2]);
      EXPECT_EQ(new_line, old_line.substr(0, value_at) + value);
      EXPECT_EQ(get(file, e[0].c_str(), e[1].c_str()), value);
    }
  }
}
#endif  // !_WIN32

}  // namespace
