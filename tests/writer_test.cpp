// The profile writer: what it writes, and what it refuses to touch.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "prfmod/profile.h"
#include "prfmod/status.h"
#include "profile/status.h"
#include "support/iconv.h"
#include "support/scratch.h"
#include "support/writer_model.h"

namespace {

using namespace std::string_literals;
using testing_support::entries_of;
using testing_support::file_exists;
using testing_support::Form;
using testing_support::in_form;
using testing_support::kForms;
using testing_support::make_directory;
using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;
namespace model = testing_support::model;

const std::string kGolden = std::string(PRFMOD_TEST_DATA) + "/writer/";

// Writes `before` as a profile, makes one call and returns the profile's
// bytes afterwards; the call's result goes to `*rc`.
std::string rewrite(const std::string& before, const char* app, const char* key, const char* value, int* rc) {
  ScratchDir dir;
  const std::string profile = dir.file("p.ini");
  write_file(profile, before);
  *rc = WinINI_WriteProfileString(app, key, value, profile.c_str());
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.ini"}) << "a file was left behind";
  return read_file(profile);
}

// One call on a profile, and the bytes it must leave.
struct RewriteCase {
  const char* what;
  std::string before;
  const char* app;
  const char* key;
  const char* value;
  std::string after;
};

// Runs each case and checks the bytes and the result, `want_rc`. Cases with
// huge lines pass `show_bytes` false, so a failure does not print megabytes.
// Each case runs again on the profile in UTF-16 of either byte order, with
// its mark, and must give the UTF-16 form of the same bytes; a profile that
// starts with a UTF-8 mark has no such form (in UTF-16 the mark is text).
template <std::size_t N>
void expect_rewrites(const RewriteCase (&cases)[N], bool show_bytes = true, int want_rc = 1) {
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Form& form : kForms) {
      SCOPED_TRACE(form.name);
      if (form.utf16 && model::has_mark(c.before)) continue;
      const std::string before = in_form(form, c.before);
      const std::string want = want_rc == 1 ? in_form(form, c.after) : before;
      int rc;
      std::string after = rewrite(before, c.app, c.key, c.value, &rc);
      if (show_bytes) {
        EXPECT_EQ(after, want);
      } else {
        EXPECT_TRUE(after == want);
      }
      EXPECT_EQ(rc, want_rc);
    }
  }
}

TEST(Writer, RewritesTheSampleProfile) {
  struct Case {
    const char* app;
    const char* key;
    const char* value;
    const char* golden;
  };
  const Case cases[] = {
      {"first", "beta", "X", "set-first-beta.ini"},
      {"first", "delta", "X", "set-first-delta.ini"},
      {"second", "delta", "X", "set-second-delta.ini"},
      {"third", "delta", "X", "set-third-delta.ini"},
      {"first", "alpha", nullptr, "delete-first-alpha.ini"},
      {"first", "nokey", nullptr, "delete-first-nokey.ini"},
      {"FIRST", nullptr, nullptr, "delete-FIRST.ini"},
      {"second", nullptr, nullptr, "delete-second.ini"},
  };
  // The same example in UTF-16 of either byte order, with its mark, gives
  // the UTF-16 forms of the same results.
  for (const char* form : {"", "utf16le/", "utf16be/"}) {
    const std::string sample = read_file(kGolden + form + "sample.ini");
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(form) + c.golden);
      const std::string want = read_file(kGolden + form + c.golden);
      ScratchDir dir;
      const std::string profile = dir.file("p.ini");
      write_file(profile, sample);
      EXPECT_EQ(WinINI_WriteProfileString(c.app, c.key, c.value, profile.c_str()), 1);
      EXPECT_EQ(read_file(profile), want);
      // The same call on its own result changes nothing more.
      EXPECT_EQ(WinINI_WriteProfileString(c.app, c.key, c.value, profile.c_str()), 1);
      EXPECT_EQ(read_file(profile), want);
      EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.ini"});
    }
  }
}

TEST(Writer, PlacesLinesByTheRules) {
  const std::string v253(253, 'v');
  const std::string h253(253, 'h');
  const RewriteCase cases[] = {
      {"names match in any case; the caller's form is written", "[first]\r\nbeta=2\r\n", "First", "BETA", "X",
       "[first]\r\nBETA=X\r\n"},
      {"a key is not trimmed", "[s]\r\nkey = 1\r\n", "s", "key", "2", "[s]\r\nkey = 1\r\nkey=2\r\n"},
      {"a section name is not trimmed", "[ first ]\r\na=1\r\n", "first", "a", "2",
       "[ first ]\r\na=1\r\n\r\n[first]\r\na=2\r\n"},
      {"a header with a trailing blank is no header", "[first] \r\na=1\r\n", "first", "a", "2",
       "[first] \r\na=1\r\n\r\n[first]\r\na=2\r\n"},
      {"set replaces every line of the key", "[s]\r\nk=1\r\nx=0\r\nK=2\r\n", "s", "k", "9",
       "[s]\r\nk=9\r\nx=0\r\nk=9\r\n"},
      {"delete drops every line of the key", "[s]\r\nk=1\r\nx=0\r\nK=2\r\n", "s", "k", nullptr,
       "[s]\r\nx=0\r\n"},
      {"only the first section of a name is edited", "[s]\r\na=1\r\n[t]\r\n[S]\r\nb=2\r\n", "s", "b", "3",
       "[s]\r\na=1\r\nb=3\r\n[t]\r\n[S]\r\nb=2\r\n"},
      {"only the first section of a name is deleted", "[s]\r\na=1\r\n[t]\r\n[S]\r\nb=2\r\n", "s", nullptr,
       nullptr, "[t]\r\n[S]\r\nb=2\r\n"},
      {"the wanted header passes the key test (set)", "[a=b]\r\nx=1\r\n", "a=b", "[a", "z",
       "[a=z\r\nx=1\r\n"},
      {"the wanted header passes the key test (delete)", "[a=b]\r\nx=1\r\n", "a=b", "[a", nullptr, "x=1\r\n"},
      {"an empty name matches only []", "[x]\r\nk=1\r\n", "", "k", "v", "[x]\r\nk=1\r\n\r\n[]\r\nk=v\r\n"},
      {"an empty name finds []", "[x]\r\n[]\r\nk=1\r\n", "", "k", "v", "[x]\r\n[]\r\nk=v\r\n"},
      {"an empty profile", "", "s", "k", "v", "\r\n[s]\r\nk=v\r\n"},
      {"LF in, CR LF out; a last line gets a line end", "[s]\na=1\nb=2", "s", "a", "3",
       "[s]\r\na=3\r\nb=2\r\n"},
      {"runs of CRs before an LF become CR LF, before and after the section",
       "x\r\r\ny\n[s]\r\na=1\r\r\n[t]\r\r\nc=3\r\r", "s", "b", "2",
       "x\r\ny\r\n[s]\r\na=1\r\nb=2\r\n[t]\r\nc=3\r\n"},
      {"a Ctrl-Z ends the data, and the Ctrl-Z bytes after it go", "[s]\r\na=1\r\n[t]\r\n\x1a\x1a", "s", "a",
       "2", "[s]\r\na=2\r\n[t]\r\n"},
      {"a Ctrl-Z inside the section", "[s]\r\na=1\x1a", "s", "a", nullptr, "[s]\r\n"},
      {"a byte-order mark stays at the start", "\xEF\xBB\xBF[General]\r\nTitle=a\r\n", "General", "Title",
       "b", "\xEF\xBB\xBF[General]\r\nTitle=b\r\n"},
      {"a byte-order mark before a new section", "\xEF\xBB\xBF;c\n", "s", "k", "v",
       "\xEF\xBB\xBF;c\r\n\r\n[s]\r\nk=v\r\n"},
      {"a byte-order mark outlives the only section", "\xEF\xBB\xBF[s]\r\nk=1\r\n", "s", nullptr, nullptr,
       "\xEF\xBB\xBF"},
      {"a byte-order mark alone", "\xEF\xBB\xBF", "s", "k", "v", "\xEF\xBB\xBF\r\n[s]\r\nk=v\r\n"},
      {"a key line of 255 characters", "[s]\r\n", "s", "k", v253.c_str(), "[s]\r\nk=" + v253 + "\r\n"},
      {"a header of 255 characters", "", h253.c_str(), "k", "v", "\r\n[" + h253 + "]\r\nk=v\r\n"},
      {"a trailing CR is no line", "[s]\r\n[t]\r\nq=1\n\r", "s", "k", "v", "[s]\r\nk=v\r\n[t]\r\nq=1\r\n"},
      {"deleting the only section leaves zero bytes", "\r\n[s]\r\na=1\r\n;c\r\n", "s", nullptr, nullptr, ""},
      {"an empty value", "[s]\r\na=1\r\n", "s", "a", "", "[s]\r\na=\r\n"},
      {"a value is written as passed", "[s]\r\na=1\r\n", "s", "a", "\" x \"  ", "[s]\r\na=\" x \"  \r\n"},
      {"deleting an absent key", "[s]\na=1\n", "s", "zz", nullptr, "[s]\r\na=1\r\n"},
      {"deleting an absent section", "x\r\n\r\n[t]\r\n", "s", nullptr, nullptr, "x\r\n\r\n[t]\r\n"},
      {"lines before the first header belong to no section", "k=1\r\n[s]\r\n", "s", "k", "2",
       "k=1\r\n[s]\r\nk=2\r\n"},
      {"a new key goes before the empty lines ahead of the next header",
       "[s]\r\na=1\r\n\r\n;c\r\n\r\n\r\n[t]\r\n", "s", "b", "2",
       "[s]\r\na=1\r\n\r\n;c\r\nb=2\r\n\r\n\r\n[t]\r\n"},
      {"a new key goes before the trailing empty lines", "[s]\r\na=1\r\n\r\n\r\n", "s", "b", "2",
       "[s]\r\na=1\r\nb=2\r\n\r\n\r\n"},
      {"a new section follows the trailing empty lines", "x\r\n\r\n\r\n", "s", "k", "v",
       "x\r\n\r\n\r\n[s]\r\nk=v\r\n"},
      {"delete key keeps the empty lines around it", "[s]\r\n\r\nk=1\r\n\r\nm=2\r\n", "s", "k", nullptr,
       "[s]\r\n\r\n\r\nm=2\r\n"},
      {"delete section drops the empty lines above it and keeps those after it",
       "a\r\n\r\n\r\n[s]\r\nk=1\r\n\r\n;c\r\n\r\n\r\n[t]\r\n", "s", nullptr, nullptr, "a\r\n\r\n\r\n[t]\r\n"},
      {"delete of the last section keeps the trailing empty lines", "[a]\r\n[s]\r\nk=1\r\n\r\n\r\n", "s",
       nullptr, nullptr, "[a]\r\n\r\n\r\n"},
  };
  expect_rewrites(cases);
}

TEST(Writer, CarriesLongLinesWhole) {
  const std::string x300(300, 'x');
  const std::string x255(255, 'x');
  const std::string x510(510, 'x');
  const std::string huge(3 << 20, 'h');  // larger than any buffer on the way
  // A 300-character line whose first 255 characters look like a header.
  const std::string fake_header = "[t" + std::string(252, 'y') + "]zz" + std::string(42, 'z');
  const RewriteCase cases[] = {
      {"a long line before the section", x300 + "\r\n[s]\r\n", "s", "k", "v", x300 + "\r\n[s]\r\nk=v\r\n"},
      {"a line of exactly 255 characters gains no empty line", "[s]\r\n" + x255 + "\r\n", "s", "k", "v",
       "[s]\r\n" + x255 + "\r\nk=v\r\n"},
      {"exactly 510 characters, then the data ends", "[s]\r\n" + x510, "s", "k", "v",
       "[s]\r\n" + x510 + "\r\nk=v\r\n"},
      {"a long line after the section", "[s]\r\n[t]\n" + x300 + "\n" + x510, "s", "k", "v",
       "[s]\r\nk=v\r\n[t]\r\n" + x300 + "\r\n" + x510 + "\r\n"},
      {"a line of megabytes", "a" + huge + "\r\r\n[s]\r\n", "s", nullptr, nullptr, "a" + huge + "\r\n"},
      {"a long key line is replaced whole", "[s]\r\nk=" + x300 + "\r\nz=1\r\n", "s", "k", "v",
       "[s]\r\nk=v\r\nz=1\r\n"},
      {"a long key line is deleted whole", "[s]\r\nk=" + x300 + "\r\nz=1\r\n", "s", "k", nullptr,
       "[s]\r\nz=1\r\n"},
      {"a long line is dropped whole with its section", "[s]\r\n" + x300 + "\r\n[t]\r\n", "s", nullptr,
       nullptr, "[t]\r\n"},
      {"a long line is never a header, whatever its first 255 characters", "[s]\r\n" + fake_header + "\r\n",
       "s", "k", "v", "[s]\r\n" + fake_header + "\r\nk=v\r\n"},
      {"a long line is a key line by its first 255 characters", "[s]\r\nk=" + x300 + "[t]\r\n", "s", "k", "v",
       "[s]\r\nk=v\r\n"},
      {"the tail of a long comment is no key line", "[S]\r\n;" + std::string(254, 'c') + "Foo=1\r\n", "S",
       "Foo", "9", "[S]\r\n;" + std::string(254, 'c') + "Foo=1\r\nFoo=9\r\n"},
      {"'=' past the first 255 characters makes no key line", "[s]\r\n" + x300 + "=1\r\n", "s", x300.c_str(),
       nullptr, "[s]\r\n" + x300 + "=1\r\n"},
  };
  expect_rewrites(cases, /*show_bytes=*/false);
}

TEST(Writer, CountsAnyRunOfEmptyLines) {
  const std::string run(70000 * 2, '\n');
  std::string want;
  for (int i = 0; i < 70000 * 2; ++i) want += "\r\n";
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    int rc;
    EXPECT_TRUE(rewrite(in_form(form, "x\n" + run + "[s]\nk=1\n"), "s", "k", nullptr, &rc) ==
                in_form(form, "x\r\n" + want + "[s]\r\n"));
    EXPECT_TRUE(rewrite(in_form(form, "[s]\nk=1\n" + run), "s", "j", "2", &rc) ==
                in_form(form, "[s]\r\nk=1\r\nj=2\r\n" + want));
  }
}

// Names and values beyond ASCII, set and read back in a UTF-16 profile of
// either byte order (and in UTF-8): the profile holds them in its own
// encoding, and a read gives them as they were set. Only ASCII letters fold.
TEST(Writer, SetsAndReadsTextBeyondAscii) {
  const std::string cjk84 = [] {
    std::string s;
    for (int i = 0; i < 84; ++i) s += "\xe5\x80\xa4";  // 値, three bytes in UTF-8
    return s;
  }();
  const RewriteCase cases[] = {
      {"accented Latin", "[Général]\r\nTitre=a\r\n", "Général", "Titre", "Grüße, café",
       "[Général]\r\nTitre=Grüße, café\r\n"},
      {"CJK, in a new section", "[s]\r\nk=1\r\n", "設定", "名前", "値です",
       "[s]\r\nk=1\r\n\r\n[設定]\r\n名前=値です\r\n"},
      {"outside the BMP", "[s]\r\n\xf0\x9d\x84\x9e=1\r\n", "s", "\xf0\x9d\x84\x9e",
       "\xf0\x9f\x98\x80 \xf0\x90\x8d\x88", "[s]\r\n\xf0\x9d\x84\x9e=\xf0\x9f\x98\x80 \xf0\x90\x8d\x88\r\n"},
      {"ASCII letters fold", "[été]\r\nk=1\r\n", "éTé", "K", "2", "[été]\r\nK=2\r\n"},
      {"others do not", "[été]\r\nk=1\r\n", "ÉTÉ", "k", "2", "[été]\r\nk=1\r\n\r\n[ÉTÉ]\r\nk=2\r\n"},
      {"255 bytes of UTF-8 on a line of 86 characters", "[s]\r\n", "s", "k", cjk84.c_str(),
       "[s]\r\nk=" + cjk84 + "\r\n"},
  };
  expect_rewrites(cases);
  for (const RewriteCase& c : cases) {
    for (const Form& form : kForms) {
      SCOPED_TRACE(std::string(c.what) + ", " + form.name);
      ScratchDir dir;
      write_file(dir.file("p.ini"), in_form(form, c.after));
      char got[256];
      EXPECT_EQ(WinINI_GetProfileString(c.app, c.key, "", got, sizeof got, dir.file("p.ini").c_str()),
                static_cast<int>(std::strlen(c.value)));
      EXPECT_STREQ(got, c.value);
    }
  }
  // A line's limit counts the UTF-8 bytes that its characters take.
  const std::string cjk85 = cjk84 + "\xe5\x80\xa4";
  const RewriteCase too_long[] = {
      {"256 bytes of UTF-8 on a line of 87 characters", "[s]\r\n", "s", "k", cjk85.c_str(), "[s]\r\n"}};
  expect_rewrites(too_long, /*show_bytes=*/true, /*want_rc=*/0);
}

// Malformed UTF-16 is never rewritten: its decoding would not encode back to
// the same bytes. Nor is a set whose names or value are not UTF-8 written
// into a UTF-16 profile: no UTF-16 reads back as them. Each call returns 0
// and leaves the profile byte for byte.
TEST(Writer, NeverRewritesWhatUtf16CannotHold) {
  const std::string ok = "[\0s\0]\0\r\0\n\0k\0=\0\x31\0\r\0\n\0"s;  // [s] k=1, little-endian
  const std::string ctrl_z = "\x1a\0"s;
  struct Case {
    const char* what;
    std::string text;  // after the mark, little-endian
    const char* app;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"an unpaired high surrogate", ok + "v\0=\0\x3d\xd8x\0\r\0\n\0"s, "s", "k", "2"},
      {"an unpaired low surrogate, in the wanted section", ok + "\x00\xdc=\0\r\0\n\0"s, "s", "k", nullptr},
      {"a high surrogate at the end", ok + "\x3d\xd8"s, "s", nullptr, nullptr},
      {"an odd number of bytes", ok + "x"s, "s", "k", "2"},
      {"an odd byte after the Ctrl-Z", ok + ctrl_z + "x", "s", "k", "2"},
      {"an odd byte after Ctrl-Z bytes", ok + ctrl_z + ctrl_z + "x", "s", nullptr, nullptr},
      {"a value that is not UTF-8", ok, "s", "k", "caf\xe9"},
      {"a key that is not UTF-8", ok, "s", "\xff", "1"},
      {"a new section whose name is not UTF-8", ok, "\xc0\x80", "k", "1"},
      {"a value cut inside a character", ok, "s", "k", "\xe5\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool big : {false, true}) {
      std::string before = big ? "\xFE\xFF" + c.text : "\xFF\xFE" + c.text;
      for (std::size_t i = 2; big && i + 1 < before.size(); i += 2) std::swap(before[i], before[i + 1]);
      int rc;
      EXPECT_EQ(rewrite(before, c.app, c.key, c.value, &rc), before)
          << (big ? "big-endian" : "little-endian");
      EXPECT_EQ(rc, 0);
    }
  }
  // Deletes are not refused for such names: nothing in the text can match.
  for (const char* key : {"\xff", "caf\xe9"}) {
    int rc;
    EXPECT_EQ(rewrite("\xFF\xFE" + ok, "s", key, nullptr, &rc), "\xFF\xFE" + ok);
    EXPECT_EQ(rc, 1);
  }
}

TEST(Writer, RefusesWithoutChangingAnything) {
  ScratchDir dir;
  const std::string profile = dir.file("p.ini");
  const std::string nul_bytes("[s]\r\nk=1\r\nv=a\0b\r\n", 18);
  write_file(profile, "[s]\r\nk=1\r\n");
  write_file(dir.file("zero-byte.ini"), nul_bytes);
  make_directory(dir.file("dir"));
  struct Case {
    const char* what;
    const char* app;
    std::string file;
  };
  std::vector<Case> cases = {
      {"no section name", nullptr, profile},
      {"no such file", "s", dir.file("missing.ini")},
      {"a directory", "s", dir.file("dir")},
      {"a NUL byte", "s", dir.file("zero-byte.ini")},
  };
#if defined(_WIN32)
  // Windows takes these names for devices; so, before Windows 11, does it
  // "nul.ini" and the like anywhere.
  cases.push_back({"a device", "s", "NUL"});
  cases.push_back({"a device in a directory", "s", dir.file("CON")});
  cases.push_back({"a device with an extension", "s", dir.file("aux.ini")});
#else
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("missing", dir.file("dangling").c_str()), 0);
  ASSERT_EQ(symlink("fifo", dir.file("tofifo").c_str()), 0);
  cases.push_back({"a dangling link", "s", dir.file("dangling")});
  cases.push_back({"a FIFO, without waiting for a writer", "s", dir.file("fifo")});
  cases.push_back({"a link to a FIFO", "s", dir.file("tofifo")});
  cases.push_back({"a device", "s", "/dev/null"});
#endif
  const std::vector<std::string> entries = dir.entries();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WinINI_WriteProfileString(c.app, "k", "2", c.file.c_str()), 0);
    EXPECT_EQ(WinINI_WriteProfileString(c.app, nullptr, nullptr, c.file.c_str()), 0);
    EXPECT_EQ(dir.entries(), entries);
  }
  EXPECT_EQ(WinINI_WriteProfileString("s", "k", "2", nullptr), 0);
  EXPECT_EQ(read_file(profile), "[s]\r\nk=1\r\n");
  EXPECT_EQ(read_file(dir.file("zero-byte.ini")), nul_bytes);
  EXPECT_FALSE(file_exists(dir.file("missing")));
}

// A set whose lines would read back as other lines, keys or sections than
// the ones set, and a profile whose copy would lose text: refused, with the
// profile byte for byte and nothing beside it.
TEST(Writer, RefusesWhatWouldNotReadBack) {
  const std::string ok = "[s]\r\nk=1\r\n";
  const std::string k255(255, 'k');
  const std::string v254(254, 'v');
  const std::string h254(254, 'h');
  // Each leaves the profile as it was.
  auto refused = [](const char* what, const std::string& before, const char* app, const char* key,
                    const char* value) { return RewriteCase{what, before, app, key, value, before}; };
  const RewriteCase cases[] = {
      refused("text after a Ctrl-Z", "[S]\nk=1\n\x1a\n[T]\nimportant=yes\n", "S", "k", "2"),
      refused("a Ctrl-Z, then a NUL", std::string("[s]\nk=1\n\x1a\0", 10), "s", "k", "2"),
      refused("text after a Ctrl-Z, on a delete",
              "[s]\nk=1\n\x1a"
              "x",
              "s", "k", nullptr),
      refused("text after a Ctrl-Z, on a section delete",
              "[s]\nk=1\n\x1a"
              "x",
              "s", nullptr, nullptr),
      refused("CR-only line ends", "[S]\rk=1\r[T]\rj=2\r", "T", "j", "3"),
      refused("a CR inside a line", "[s]\r\nk=1\rx\r\n", "s", "k", nullptr),
      refused("a CR at a line start, after the section", "[s]\r\n[t]\r\n\r[u]\r\n", "s", "k", "2"),
      refused("a value with a line end", ok, "User", "name", "eve\n[Admin]\nallowed=eve"),
      refused("a value with a CR", ok, "s", "k", "a\rb"),
      refused("a value with a Ctrl-Z", ok, "s", "k",
              "a\x1a"
              "b"),
      refused("a key with an LF", ok, "s", "k\nj", "1"),
      refused("a section name with an LF", ok, "s\n[t]", "k", "1"),
      refused("a section name with a Ctrl-Z", ok, "s\x1a", "k", "1"),
      refused("a key with '='", ok, "s", "k=j", "1"),
      refused("a key line that reads as a header", ok, "s", "[k", "v]"),
      refused("... also a short one", ok, "s", "[", "]"),
      refused("a key line of 256 characters", ok, "s", "k", v254.c_str()),
      refused("a key of 255 characters", ok, "s", k255.c_str(), ""),
      refused("a new header of 256 characters", ok, h254.c_str(), "k", "v"),
  };
  expect_rewrites(cases, /*show_bytes=*/true, /*want_rc=*/0);
  // Deletes are never refused for their names: such a name is simply absent.
  const RewriteCase deletes[] = {
      {"a key with an LF", ok, "s", "k\nj", nullptr, ok},
      {"a key with '='", ok, "s", "k=j", nullptr, ok},
      {"a section name with a Ctrl-Z", ok, "s\x1a", nullptr, nullptr, ok},
      {"a section name that is a header", ok, "[s]", nullptr, nullptr, ok},
  };
  expect_rewrites(deletes);
}

// A profile refused for its content says why, and where: the code, the
// byte offset of what was refused (none in UTF-16, whose text is counted
// decoded) and its line.
TEST(Writer, ARefusalSaysWhyAndWhere) {
  struct Case {
    const char* what;
    std::string bytes;
    int code;
    std::int64_t offset;
    std::int64_t line;
  };
  const Case cases[] = {
      {"a NUL byte", std::string("[s]\r\nk=1\r\nv=a\0b\r\n", 18), PRFMOD_BAD_NUL, 13, 3},
      {"UTF-16 without its mark", std::string("[\0s\0]\0\r\0\n\0", 10), PRFMOD_UTF16_NO_MARK, 1, 1},
      {"text after a Ctrl-Z", "[s]\nk=1\n\x1a\n[T]\n", PRFMOD_BAD_AFTER_EOF, 9, 0},
      {"a CR inside the fourth line", "[s]\r\nk=1\r\n\r\nj=2\rx\r\n", PRFMOD_BAD_CR, 15, 4},
      {"an unpaired surrogate", std::string("\xFF\xFE[\0s\0]\0\n\0k\0=\0\x3d\xd8\n\0", 18), PRFMOD_BAD_UTF16,
       -1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string profile = dir.file("p.ini");
    write_file(profile, c.bytes);
    prfmod::status::begin();
    EXPECT_EQ(WinINI_WriteProfileString("s", "k", "2", profile.c_str()), 0);
    prfmod_status st;
    prfmod_last_status(&st);
    EXPECT_EQ(st.code, c.code) << prfmod_code_name(st.code);
    EXPECT_EQ(st.offset, c.offset);
    EXPECT_EQ(st.line, c.line);
    EXPECT_TRUE(read_file(profile) == c.bytes);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.ini"});
  }
}

#if !defined(_WIN32)
// POSIX hosts: permission bits, owners and symbolic links. The Windows
// build has tests of its own for what it keeps.
TEST(Writer, KeepsPermissionBits) {
  ScratchDir dir;
  const std::string profile = dir.file("p.ini");
  for (mode_t mode : {0444, 0640, 0604}) {
    SCOPED_TRACE(mode);
    write_file(profile, "[s]\r\nk=1\r\n");
    ASSERT_EQ(chmod(profile.c_str(), mode), 0);
    struct stat before;
    ASSERT_EQ(stat(profile.c_str(), &before), 0);
    EXPECT_EQ(WinINI_WriteProfileString("s", "k", "2", profile.c_str()), 1);
    EXPECT_EQ(read_file(profile), "[s]\r\nk=2\r\n");
    struct stat after;
    ASSERT_EQ(stat(profile.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, mode);
    EXPECT_NE(after.st_ino, before.st_ino) << "rewritten in place";
    ASSERT_EQ(chmod(profile.c_str(), 0600), 0);
  }
}

TEST(Writer, KeepsOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  ScratchDir dir;
  const std::string profile = dir.file("p.ini");
  write_file(profile, "[s]\r\nk=2\r\n");
  ASSERT_EQ(chmod(profile.c_str(), 0600), 0);
  ASSERT_EQ(chown(profile.c_str(), 4321, 4322), 0);
  EXPECT_EQ(WinINI_WriteProfileString("s", "k", "3", profile.c_str()), 1);
  struct stat after;
  ASSERT_EQ(stat(profile.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, 4321u);
  EXPECT_EQ(after.st_gid, 4322u);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
}

TEST(Writer, RewritesTheTargetOfALink) {
  ScratchDir dir;
  ASSERT_EQ(mkdir(dir.file("real").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.file("links").c_str(), 0700), 0);
  write_file(dir.file("real/p.ini"), "[s]\nk=1\n");
  // A chain of two links, the first of them relative to its own directory.
  ASSERT_EQ(symlink("../real/p.ini", dir.file("links/a").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("links/a").c_str(), dir.file("b").c_str()), 0);

  EXPECT_EQ(WinINI_WriteProfileString("s", "k", "2", dir.file("b").c_str()), 1);
  EXPECT_EQ(read_file(dir.file("real/p.ini")), "[s]\r\nk=2\r\n");
  struct stat st;
  ASSERT_EQ(lstat(dir.file("b").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(lstat(dir.file("links/a").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"b", "links", "real"}));
  EXPECT_EQ(entries_of(dir.file("links")), std::vector<std::string>{"a"});
  EXPECT_EQ(entries_of(dir.file("real")), std::vector<std::string>{"p.ini"});
}
#endif  // !_WIN32

TEST(Writer, TakesPathsOfAnyLengthAndSpelling) {
  ScratchDir dir;
  std::string deep = dir.path();
  for (int i = 0; i < 12; ++i) {
    deep += "/" + std::string(30, static_cast<char>('a' + i));
    make_directory(deep);
  }
  const std::string profile = deep + "/p.ini";
  write_file(profile, "[s]\r\n");
  std::string dos_name = profile;
  for (char& c : dos_name) {
    if (c == '/') c = '\\';
  }
  ASSERT_GT(dos_name.size(), 300u);
  EXPECT_EQ(WinINI_WriteProfileString("s", "k", "1", dos_name.c_str()), 1);
  EXPECT_EQ(read_file(profile), "[s]\r\nk=1\r\n");

  // A name without a directory part is in the current directory. Windows
  // takes no current directory longer than its classic path limit.
#if defined(_WIN32)
  const std::string here = dir.path();
  write_file(dir.file("p.ini"), "[s]\r\nk=1\r\n");
#else
  const std::string here = deep;
#endif
  {
    testing_support::InDirectory in(here);
    EXPECT_EQ(WinINI_WriteProfileString("s", "k", "2", "p.ini"), 1);
  }
  EXPECT_EQ(read_file(here + "/p.ini"), "[s]\r\nk=2\r\n");
}

// ---- The writer against a plain model of its rules ----------------------
//
// The writer streams and takes shortcuts over text that needs no change; the
// model holds every line in memory and applies the rules one line at a time.
// Both must give the same bytes for any profile.

enum class Ends { kCrLf, kLf, kMixed };

// A random profile of `lines` lines: headers, keys, comments, runs of empty
// lines, long lines, brackets inside lines; line ends as `ends` says. Some
// begin with a byte-order mark, end in Ctrl-Z bytes, or hold what a copy
// would lose, and `*loses_text` tells so: a CR before text, text after a
// Ctrl-Z.
std::string random_profile(std::mt19937& rng, int lines, Ends ends, bool* loses_text) {
  static const char* const kLines[] = {
      "[s]",   "[S]",   "[t]",      "[a=b]",      "[]",     "[s] ",          " [s]",
      "k=1",   "K = 2", "k=\"v\" ", "key=value",  "x=[y]",  "[k=3",          ";comment",
      "; k=4", "=",     "[t]x",     "plain text", "[設定]", "ключ=значение", "k=\xf0\x9f\x98\x80",
      "[été]",
  };
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // A line end: CR LF, LF, or a run of CRs and an LF.
  auto line_end = [&] {
    if (ends != Ends::kMixed) return ends == Ends::kLf ? "\n" : "\r\n";
    int end = pick(10);
    return end < 7 ? "\r\n" : end < 9 ? "\n" : "\r\r\n";
  };
  const bool stray_cr = ends == Ends::kMixed && pick(4) == 0;
  *loses_text = false;
  std::string text = pick(4) == 0 ? model::kUtf8Mark : "";
  for (int i = 0; i < lines; ++i) {
    int kind = pick(20);
    if (kind < 5) {
      for (int n = pick(5); n > 0; --n) text += line_end();
      continue;
    }
    std::string line;
    if (kind == 5) {
      static const int kLengths[] = {255, 510, 256, 300, 700};
      line = std::string(static_cast<std::size_t>(kLengths[pick(5)]), 'x');
      if (pick(2)) line[0] = '[';
      if (pick(2)) line[254] = ']';
      if (pick(2)) line[100] = '=';
      if (pick(3) == 0) line.replace(0, 2, "k=");
    } else {
      line = kLines[pick(sizeof kLines / sizeof kLines[0])];
    }
    if (stray_cr && pick(50) == 0) {
      line.insert(static_cast<std::size_t>(pick(static_cast<int>(line.size()))), "\r");
      *loses_text = true;
    }
    text += line + line_end();
  }
  if (pick(4) == 0) text += "last=no line end";
  switch (pick(8)) {
    case 0: text += std::string(static_cast<std::size_t>(1 + pick(3)), '\x1a'); break;
    case 1: {
      const std::size_t from_end = static_cast<std::size_t>(pick(200)) % (text.size() + 1);
      text.insert(text.size() - from_end, "\x1a");
      *loses_text = *loses_text || from_end > 0;
      break;
    }
    default: break;
  }
  return text;
}

TEST(Writer, AgreesWithThePlainModel) {
  struct Op {
    const char* app;
    const char* key;
    const char* value;
  };
  const Op ops[] = {
      {"s", "k", "new"},
      {"T", "fresh", "v"},
      {"absent", "k", "v"},
      {"", "k", "v"},
      {"s", "k", nullptr},
      {"a=b", "[a", nullptr},
      {"s", nullptr, nullptr},
      {"t", nullptr, nullptr},
      {"s", "k", "a\nb"},
      {"s", "[k", "v]"},
      {"設定", "ключ", "\xf0\x9f\x98\x80"},
      {"été", nullptr, nullptr},
  };
  std::mt19937 rng(20240611);
  ScratchDir dir;
  const std::string profile = dir.file("p.ini");
  for (int round = 0; round < 24; ++round) {
    // Some profiles span several of the reader's blocks.
    const Ends ends = round % 3 == 0 ? Ends::kCrLf : round % 3 == 1 ? Ends::kLf : Ends::kMixed;
    bool loses_text;
    const std::string before = random_profile(rng, round % 4 == 0 ? 20000 : 1 + round * 7, ends, &loses_text);
    ASSERT_EQ(model::loses_text(before), loses_text) << "round " << round;
    // Without a UTF-8 mark, the profile in UTF-16 too: in a form of its own
    // in each round, and the UTF-16 form of the same result.
    const Form& form = model::has_mark(before) ? kForms[0] : kForms[round / 2 % 3];
    for (const Op& op : ops) {
      SCOPED_TRACE("round " + std::to_string(round) + ", " + form.name + ", section " + op.app + ", key " +
                   (op.key ? op.key : "(none)") + ", value " + (op.value ? op.value : "(none)"));
      write_file(profile, in_form(form, before));
      const int rc = WinINI_WriteProfileString(op.app, op.key, op.value, profile.c_str());
      const std::string got = read_file(profile);
      const std::optional<std::string> rewritten = model::rewrite(before, op.app, op.key, op.value);
      ASSERT_EQ(rc, rewritten ? 1 : 0);
      const std::string want = in_form(form, rewritten ? *rewritten : before);  // a refusal leaves every byte
      if (got != want) {
        std::size_t at =
            std::mismatch(got.begin(),
                          got.begin() + static_cast<std::ptrdiff_t>(std::min(got.size(), want.size())),
                          want.begin())
                .first -
            got.begin();
        FAIL() << "first difference at byte " << at << " of " << got.size() << " (model: " << want.size()
               << ")\n got: " << testing::PrintToString(got.substr(at > 40 ? at - 40 : 0, 80))
               << "\nwant: " << testing::PrintToString(want.substr(at > 40 ? at - 40 : 0, 80));
      }
    }
  }
}

}  // namespace
