// The line classifier and the profile reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "prfmod/profile.h"
#include "support/host_faults.h"
#include "support/iconv.h"
#include "support/scratch.h"
#include "text/blocks.h"

namespace {

using namespace std::string_literals;
using testing_support::Form;
using testing_support::in_form;
using testing_support::kForms;
using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;

enum Kind { kHeader, kKey, kOther };

TEST(IniString, ClassifiesLines) {
  struct Case {
    const char* line;
    Kind kind;
    const char* name;  // section name or key
    const char* value;
  };
  const Case cases[] = {
      {"[a]", kHeader, "a", ""},     {" [a]", kOther, "", ""},      {"[a] ", kOther, "", ""},
      {"[]", kHeader, "", ""},       {"[", kOther, "", ""},         {"[a=b]", kHeader, "a=b", ""},
      {"[a]=b", kKey, "[a]", "b"},   {"[ a ]", kHeader, " a ", ""}, {"[[a]]", kHeader, "[a]", ""},
      {"a=1", kKey, "a", "1"},       {"a = 1", kKey, "a ", " 1"},   {"  a=1", kKey, "  a", "1"},
      {"=x", kKey, "", "x"},         {"k=x=y", kKey, "k", "x=y"},   {"; x=1", kKey, "; x", "1"},
      {"; comment", kOther, "", ""}, {"", kOther, "", ""},          {"]", kOther, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    INI_String inistr;
    inistr.SetLine(c.line);
    char tag[256] = "untouched";
    char val[256] = "untouched";
    Kind kind = inistr.IsAppTag(tag) ? kHeader : inistr.IsValue(tag, val) ? kKey : kOther;
    EXPECT_EQ(kind, c.kind);
    if (c.kind == kOther) {
      EXPECT_STREQ(tag, "untouched");
      EXPECT_STREQ(val, "untouched");
    } else {
      EXPECT_STREQ(tag, c.name);
    }
    if (c.kind == kKey) {
      EXPECT_STREQ(val, c.value);
    }
  }
}

TEST(IniString, AppliesTheValueRule) {
  const struct {
    const char* after_eq;
    const char* value;
  } cases[] = {
      {"1", "1"},
      {" 1", " 1"},
      {"\"x y\"", "x y"},
      {"'x y' ", "x y"},
      {"\"x y \"", "x y "},
      {"x   ", "x"},
      {"\"x", "x"},
      {"x\"", "x"},
      {"'x\"", "x"},
      {"x'\"", "x'"},
      {"\"\"x\"\"", "\"x\""},
      {" \"x\"", " \"x"},
      {"\" \"", " "},
      {"  \"", "  "},
      {"\"\"", ""},
      {"\"", ""},
      {"", ""},
      {"   ", ""},
      {"\"   ", ""},
      {"x\t", "x\t"},
      {"\"x\"\t", "x\"\t"},
  };
  for (const auto& c : cases) {
    std::string line = std::string("k=") + c.after_eq;
    SCOPED_TRACE(line);
    INI_String inistr(line.c_str());
    char tag[256], val[256];
    ASSERT_EQ(inistr.IsValue(tag, val), 1);
    EXPECT_STREQ(val, c.value);
  }
}

TEST(IniString, NullBuffersAndNoLineGiveZero) {
  INI_String none;
  char tag[256], val[256];
  EXPECT_EQ(none.linebuf, nullptr);
  EXPECT_EQ(none.IsAppTag(tag), 0);
  EXPECT_EQ(none.IsValue(tag, val), 0);
  INI_String header("[a=b]");
  EXPECT_EQ(header.IsAppTag(nullptr), 0);
  EXPECT_EQ(header.IsValue(nullptr, val), 0);
  EXPECT_EQ(header.IsValue(tag, nullptr), 0);
  // IsValue alone does not exclude headers.
  ASSERT_EQ(header.IsValue(tag, val), 1);
  EXPECT_STREQ(tag, "[a");
  EXPECT_STREQ(val, "b]");
}

// A profile file in a scratch directory.
class Reader : public ::testing::Test {
 protected:
  void profile(const std::string& bytes) { write_file(path(), bytes); }
  std::string path() const { return dir_.file("p.ini"); }

  // A read into a 256-byte buffer; returns "<result>:<text>", or
  // "<result>:untouched" when the buffer was not written.
  std::string get(const char* app, const char* key, const char* def = nullptr, int16_t nsize = 256) {
    char buf[256];
    std::memset(buf, 0x7f, sizeof buf);
    int16_t rc = WinINI_GetProfileString(app, key, def, buf, nsize, path().c_str());
    if (buf[0] == 0x7f) return std::to_string(rc) + ":untouched";
    return std::to_string(rc) + ":" + buf;
  }

  ScratchDir dir_;
};

// The section of the listing example: blank and comment lines, a key line
// whose key ends in a blank, and the next header.
const char kListing[] = "[s]\r\n\r\n; comment\r\na=1\r\nb = \"x\" \r\n[t]\r\nc=3\r\n";

TEST_F(Reader, ListsWithinTheBufferAtEverySize) {
  profile(kListing);
  const std::string a = std::string("a=1") + '\0', b = std::string("b = \"x\" ") + '\0';
  const struct {
    int16_t nsize;
    int16_t result;
    std::string bytes;  // the buffer's written bytes, terminator included
  } cases[] = {
      {1500, 13, a + b + '\0'}, {14, 13, a + b + '\0'}, {13, 12, a + std::string("b = \"x\"") + '\0' + '\0'},
      {6, 5, a + '\0' + '\0'},  {5, 4, a + '\0'},       {4, 3, std::string("a=") + '\0' + '\0'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nsize);
    std::string buf(c.nsize + 64, '\x7f');
    EXPECT_EQ(WinINI_GetProfileString("S", nullptr, "", buf.data(), c.nsize, path().c_str()), c.result);
    EXPECT_EQ(buf.substr(0, c.bytes.size()), c.bytes);
    EXPECT_EQ(buf.substr(c.nsize), std::string(64, '\x7f')) << "guard region written";
  }
}

TEST_F(Reader, ReadsKeysOfTheListingExample) {
  profile(kListing);
  EXPECT_EQ(get("s", "a", "def"), "1:1");
  EXPECT_EQ(get("S", "A", "def"), "1:1");
  EXPECT_EQ(get("s", "b", "def"), "3:def") << "the key is 'b ' with its blank";
  EXPECT_EQ(get("s", "b ", "def"), "3: \"x");
  EXPECT_EQ(get("s", "c", "def"), "3:def") << "c belongs to section t";
  EXPECT_EQ(get("t", "c"), "1:3");
}

TEST_F(Reader, FindsWhatTheFormatSays) {
  const struct {
    const char* what;
    const char* bytes;
    const char* app;
    const char* key;
    const char* want;
  } cases[] = {
      {"empty value, default unused", "[s]\nk=\n", "s", "k", "0:"},
      {"blank value", "[s]\nk=   \n", "s", "k", "0:"},
      {"lone quote", "[s]\nk=\"\n", "s", "k", "0:"},
      {"two quotes", "[s]\nk=''\n", "s", "k", "0:"},
      {"missing section gives default", "[s]\nk=1\n", "x", "k", "3:def"},
      {"missing key gives default", "[s]\nk=1\n", "s", "x", "3:def"},
      {"first of two sections", "[s]\na=1\n[s]\nb=2\n", "s", "b", "3:def"},
      {"first of two keys", "[s]\nk=1\nk=2\n", "s", "k", "1:1"},
      {"keys before any header", "k=1\n[s]\n", "s", "k", "3:def"},
      {"header with blank does not end a section", "[a]\nx=1\n[b] \ny=2\n", "a", "y", "1:2"},
      {"a trailing-blank header is no section", "[a]\nx=1\n[b] \ny=2\n", "b ", "y", "3:def"},
      {"case folds for ASCII", "[SECTION]\nNAME=1\n", "section", "name", "1:1"},
      {"high bytes match only themselves", "[\xe4]\nk=1\n", "\xc4", "k", "3:def"},
      {"high bytes match themselves", "[\xe4]\nk=1\n", "\xe4", "k", "1:1"},
      {"no trimming of keys", "[s]\na = 1\n", "s", "a", "3:def"},
      {"empty section name", "[]\nk=1\n", "", "k", "1:1"},
      {"semicolon key", "[s]\n; x=1\n", "s", "; x", "1:1"},
      {"LF and CR LF alike", "[s]\r\nk=v\r\n", "s", "k", "1:v"},
      {"Ctrl-Z mid-line",
       "[s]\nk=ab\x1a"
       "cd\nm=1\n",
       "s", "k", "2:ab"},
      {"nothing after Ctrl-Z", "[s]\nk=ab\x1a\nm=1\n", "s", "m", "3:def"},
      {"NUL ends a line's text", "[s]\nk=a\0b\n", "s", "k", "1:a"},
      {"a byte-order mark is no text", "\xEF\xBB\xBF[General]\r\nTitle=a\r\n", "General", "Title", "1:a"},
      {"a byte-order mark only at the start", "\xEF\xBB\xBF\xEF\xBB\xBF[s]\nk=1\n", "s", "k", "3:def"},
  };
  // The same in UTF-16 of either byte order, where the bytes are a text
  // that UTF-16 can hold (a UTF-8 mark at the start would be text there).
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Form& form : kForms) {
      const bool marked = std::strncmp(c.bytes, "\xEF\xBB\xBF", 3) == 0;
      if (form.utf16 && (marked || !testing_support::utf16_file(c.bytes, false))) continue;
      SCOPED_TRACE(form.name);
      profile(in_form(form, c.bytes));
      EXPECT_EQ(get(c.app, c.key, "def"), c.want);
    }
  }
}

// The headers of other sections are passed over where they stand, without
// being read; each must still read as the text rules make it: a CR inside
// dropped, the text ended at a NUL, a line end of LF alone or of several
// CRs.
TEST_F(Reader, HeadersPassedOverReadAsTheRulesMakeThem) {
  const struct {
    const char* what;
    std::string bytes;
    const char* want;
  } cases[] = {
      {"a NUL ends the header's text", "[x]\r\n[a]\0junk\r\nk=1\r\n"s, "1:1"},
      {"a NUL ends another header's text", "[x]\r\n[b\0]\r\n[a]\r\nk=1\r\n"s, "1:1"},
      {"a CR inside the header is dropped", "[x]\r\n[a\r]\r\nk=1\r\n"s, "1:1"},
      {"a CR before the header's bracket is dropped", "[x]\r\n\r[a]\r\nk=1\r\n"s, "1:1"},
      {"LF alone ends lines", "[x]\n[b]\n[a]\r\nk=1\r\n"s, "1:1"},
      {"CRs run before the LF", "[x]\r\r\r\n[a]\r\r\nk=1\r\n"s, "1:1"},
      {"a header of 255 characters", "[x]\r\n[" + std::string(253, 'a') + "]\r\nk=1\r\n[a]\r\nk=2\r\n",
       "1:2"},
      {"text after the bracket", "[x]\r\n[a]b\r\nk=1\r\n[a]\r\nk=2\r\n"s, "1:2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    profile(c.bytes);
    EXPECT_EQ(get("a", "k", "def"), c.want);
  }
  profile("[x]\r\n[" + std::string(253, 'a') + "]\r\nk=1\r\n");
  EXPECT_EQ(get(std::string(253, 'a').c_str(), "k", "def"), "1:1");
  profile("[x]\r\n[" + std::string(254, 'a') + "]\r\nk=1\r\n");
  EXPECT_EQ(get(std::string(254, 'a').c_str(), "k", "def"), "3:def") << "a header past 255 characters";
}

// A UTF-16 profile reads as its text in UTF-8: the writer's worked example
// and its results, in UTF-16 of either byte order, give every read and
// listing that their UTF-8 originals give.
TEST_F(Reader, ReadsUtf16ProfilesAsTheirText) {
  const std::string golden = std::string(PRFMOD_TEST_DATA) + "/writer/";
  const char* const apps[] = {"first", "FIRST", "second", "third", "sample"};
  const char* const keys[] = {"alpha", "beta", "BETA", "gamma", "delta", "nokey", nullptr};
  auto reads = [&](const std::string& file) {
    std::vector<std::string> out;
    for (const char* app : apps) {
      for (const char* key : keys) {
        char buf[1500];
        std::memset(buf, 0x7f, sizeof buf);
        const int16_t rc = WinINI_GetProfileString(app, key, "def", buf, sizeof buf, file.c_str());
        out.push_back(std::to_string(rc) + ":" + std::string(buf, static_cast<std::size_t>(rc) + 1));
        out.push_back(std::to_string(WinINI_GetProfileInt(app, key, -7, file.c_str())));
      }
    }
    return out;
  };
  std::vector<std::string> files = testing_support::entries_of(golden);
  files.erase(
      std::remove_if(files.begin(), files.end(),
                     [](const std::string& f) { return f.size() < 4 || f.substr(f.size() - 4) != ".ini"; }),
      files.end());
  ASSERT_EQ(files.size(), 9u);
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    const std::vector<std::string> want = reads(golden + name);
    EXPECT_EQ(reads(golden + "utf16le/" + name), want);
    EXPECT_EQ(reads(golden + "utf16be/" + name), want);
  }
}

// What UTF-16 adds to the text rules: the same reads on the profile's UTF-16
// forms, lengths counted in UTF-8; and malformed UTF-16 reads as its text
// with U+FFFD in place of each unpaired surrogate and without an odd last
// byte.
TEST_F(Reader, ReadsUtf16ByTheSameRules) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    const char* what;
    std::string text;  // UTF-8; in UTF-16 of both byte orders
    const char* app;
    const char* key;
    std::string want;
  } cases[] = {
      {"runs of CRs", "[s]\r\r\nk=1\nm=2\r\n", "s", "m", "1:2"},
      {"U+0000 ends a line's text", "[s]\nk=a\0b\n"s, "s", "k", "1:a"},
      {"text beyond ASCII", "[Général]\nΚλειδί=\"値 \xf0\x9f\x98\x80\"  \n", "Général", "Κλειδί",
       "8:値 \xf0\x9f\x98\x80"},
      {"only ASCII folds", "[été]\nk=1\n", "ÉTÉ", "k", "3:def"},
      {"a value of 253 bytes of UTF-8 is whole", "[s]\nk=" + std::string(250, 'v') + "é.\n", "s", "k",
       "253:" + std::string(250, 'v') + "é."},
      {"a character across the 255th byte stays whole", "[s]\nk=" + std::string(252, 'v') + "é\n", "s", "k",
       "254:" + std::string(252, 'v') + "é"},
      {"a UTF-8 mark after the UTF-16 mark is text", "\xEF\xBB\xBF[s]\nk=1\n", "s", "k", "3:def"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Form& form : kForms) {
      if (!form.utf16 && c.text.compare(0, 3, "\xEF\xBB\xBF") == 0) continue;
      SCOPED_TRACE(form.name);
      profile(in_form(form, c.text));
      EXPECT_EQ(get(c.app, c.key, "def"), c.want);
    }
  }
  const struct {
    const char* what;
    std::string text;  // after the FF FE mark, little-endian
    const char* app;
    const char* key;
    std::string want;
  } malformed[] = {
      {"a high surrogate in a value", "[\0s\0]\0\n\0k\0=\0\x3d\xd8x\0\n\0"s, "s", "k", "4:" + fffd + "x"},
      {"a low surrogate in a section name", "[\0\x00\xdc]\0\n\0k\0=\0\x31\0"s, "\xEF\xBF\xBD", "k", "1:1"},
      {"an odd byte at the end", "[\0s\0]\0\n\0k\0=\0\x31\0x"s, "s", "k", "1:1"},
  };
  for (const auto& c : malformed) {
    SCOPED_TRACE(c.what);
    profile("\xFF\xFE" + c.text);
    EXPECT_EQ(get(c.app, c.key, "def"), c.want);
  }
}

TEST_F(Reader, ReadsALongLineAsOneLine) {
  // A line longer than 255 characters is classified by its first 255, is
  // never a header, and the rest of it is no line of its own: it belongs to
  // the value of a key line, cut only by the buffer.
  const std::string v253(253, 'v');
  const std::string comment = ";" + std::string(254, 'x');  // 255 characters
  const struct {
    const char* what;
    std::string bytes;
    std::string app;
    std::string key;
    std::string want;
  } cases[] = {
      {"k= and 257 characters: the value, cut to the buffer", "[s]\nk=" + v253 + "t=zz\n", "s", "k",
       "255:" + v253 + "t="},
      {"the value rule takes the whole value", "[s]\nk=\"" + v253 + "ab\"  \n", "s", "k",
       "255:" + v253 + "ab"},
      {"the tail of a key line is no key line", "[s]\nk=" + v253 + "t=zz\n", "s", "t", "3:def"},
      {"the tail of a comment is no key line", "[S]\n" + comment + "Foo=1\nFoo=2\n", "S", "Foo", "1:2"},
      {"a tail that looks like a header ends no section", "[s]\n" + comment + "[Other]\nm=1\n", "s", "m",
       "1:1"},
      {"... and starts none", "[s]\n" + comment + "[Other]\nm=1\n", "Other", "m", "3:def"},
      {"a line of exactly 255 characters", "[s]\nk=" + v253 + "\nm=2\n", "s", "m", "1:2"},
      {"a header longer than 255 characters is none", "[" + std::string(300, 'h') + "]\nm=3\n",
       std::string(300, 'h'), "m", "3:def"},
      {"nor is a line whose first 255 characters look like one",
       "[s]\n[t" + std::string(252, 'y') + "]zz\nm=4\n", "s", "m", "1:4"},
      {"a header after a long line that opens with '['", "[t" + std::string(260, 'y') + "\n[s]\nm=6\n", "s",
       "m", "1:6"},
      {"... or after one of 255 characters and its CR", "[t" + std::string(254, 'y') + "\r\n[s]\nm=7\n", "s",
       "m", "1:7"},
      {"CRs do not count toward the 255", "[s]\n" + comment + "\r\r\n[t]\nm=5\n", "t", "m", "1:5"},
      {"'=' only past the first 255 characters", "[s]\n" + comment + "=1\n", "s", comment, "3:def"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    profile(c.bytes);
    EXPECT_EQ(get(c.app.c_str(), c.key.c_str(), "def"), c.want);
  }
  // The integer reader sees the same lines.
  profile("[s]\n" + comment + "n=5\n");
  EXPECT_EQ(WinINI_GetProfileInt("s", "n", 99, path().c_str()), 99);
  profile("[s]\n[t" + std::string(252, 'y') + "]zz\nn=6\n");
  EXPECT_EQ(WinINI_GetProfileInt("s", "n", 99, path().c_str()), 6);
}

TEST_F(Reader, ListsALongKeyLineWhole) {
  const std::string key_line = "k=" + std::string(253, 'v') + "tail=1";
  profile("[s]\n" + key_line + "\n;" + std::string(300, 'c') + "=2\nz=3\n");
  std::string buf(1000, '\x7f');
  int16_t rc = WinINI_GetProfileString("s", nullptr, nullptr, buf.data(), 1000, path().c_str());
  EXPECT_EQ(buf.substr(0, static_cast<std::size_t>(rc) + 1), key_line + '\0' + "z=3" + '\0' + '\0');
  // Cut by the buffer as any entry is: its first nsize - 2 characters.
  rc = WinINI_GetProfileString("s", nullptr, nullptr, buf.data(), 200, path().c_str());
  EXPECT_EQ(rc, 199);
  EXPECT_EQ(buf.substr(0, 200), key_line.substr(0, 198) + '\0' + '\0');
}

TEST_F(Reader, ListsKeyLinesWhole) {
  profile("k=0\n[s]\nk=1\n;c\n; x=2\nk=3\n\n[t]\nz=9\n");
  char buf[100];
  int16_t rc = WinINI_GetProfileString("s", nullptr, nullptr, buf, sizeof buf, path().c_str());
  EXPECT_EQ(std::string(buf, rc + 1), std::string("k=1\0; x=2\0k=3\0\0", 15));
}

TEST_F(Reader, SmallBuffersAndAbsentArguments) {
  profile("[s]\nk=value\n");
  EXPECT_EQ(get("s", "k", "def", 3), "0:untouched");
  EXPECT_EQ(get("s", "k", "def", -5), "0:untouched");
  EXPECT_EQ(get("s", "k", "def", 4), "3:val");
  EXPECT_EQ(get("s", "x", "default", 4), "3:def");
  EXPECT_EQ(get("s", "x", nullptr), "0:untouched");
  EXPECT_EQ(get("x", nullptr, nullptr), "0:untouched");
  EXPECT_EQ(get("x", nullptr, "whole default"), "13:whole default") << "no list terminator";
  char buf[16] = "untouched";
  EXPECT_EQ(WinINI_GetProfileString(nullptr, "k", "d", buf, 16, path().c_str()), 0);
  EXPECT_EQ(WinINI_GetProfileString("s", "k", "d", nullptr, 16, path().c_str()), 0);
  EXPECT_EQ(WinINI_GetProfileString("s", "k", "d", buf, 16, nullptr), 0);
  EXPECT_STREQ(buf, "untouched");
}

TEST_F(Reader, MissingFileGivesDefaultAndStaysMissing) {
  EXPECT_EQ(get("s", "k", "def"), "3:def");
  EXPECT_EQ(get("s", "k"), "0:untouched");
  EXPECT_EQ(WinINI_GetProfileInt("s", "k", 42, path().c_str()), 42);
  EXPECT_FALSE(testing_support::file_exists(path()));
}

// Makes every read of the host fail from the end of the reader's first
// block on, until reset_host_calls().
constexpr auto kFailFrom = static_cast<std::int64_t>(prfmod::dos::kReadBlock);
void fail_reads_after_a_block() {
  testing_support::filter_reads([](const testing_support::ReadCall& call) -> std::int64_t {
    const std::int64_t at = call.offset();
    if (at >= kFailFrom) return -1;
    return std::min<std::int64_t>(static_cast<std::int64_t>(call.want), kFailFrom - at);
  });
}

// Section s of key000=1000 to key199=1199, each after a long comment, so
// that the profile runs on past kFailFrom; the line of key150 stands across
// it, and cut there it reads key150=11.
std::string across_the_fault() {
  std::string p = "[s]\r\n";
  for (int i = 0; i < 200; ++i) {
    std::string comment(600, ';');
    if (i == 150) comment.resize(static_cast<std::size_t>(kFailFrom) - p.size() - 2 - 9, ';');
    char line[32];
    std::snprintf(line, sizeof line, "key%03d=%d\r\n", i, 1000 + i);
    p += comment + "\r\n" + line;
  }
  return p;
}

class ReadError : public Reader {
 protected:
  void TearDown() override { testing_support::reset_host_calls(); }
};

// A read error reads as a profile that cannot be read at all, never as its
// end: a listing would lack lines and a value could be cut.
TEST_F(ReadError, ReadsAsAProfileThatCannotBeRead) {
  profile(across_the_fault());
  fail_reads_after_a_block();
  const struct {
    const char* key;
    const char* def;
    const char* want;
  } cases[] = {
      {"key000", "d", "4:1000"},  // read whole before the fault, which is never met
      {"key150", "d", "1:d"},    {"key150", nullptr, "0:untouched"},
      {"key199", "d", "1:d"},    {"key199", nullptr, "0:untouched"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + ", " + (c.def ? c.def : "no default"));
    EXPECT_EQ(get("s", c.key, c.def), c.want);
  }
  EXPECT_EQ(WinINI_GetProfileInt("s", "key000", -1, path().c_str()), 1000);
  EXPECT_EQ(WinINI_GetProfileInt("s", "key150", -1, path().c_str()), -1);
  std::vector<char> listing(32767);
  for (const char* def : {"", "d"}) {
    SCOPED_TRACE(std::string("listing, default ") + def);
    EXPECT_EQ(WinINI_GetProfileString("s", nullptr, def, listing.data(), 32767, path().c_str()),
              static_cast<int16_t>(std::strlen(def)));
    EXPECT_STREQ(listing.data(), def);
  }
  testing_support::reset_host_calls();
  EXPECT_EQ(get("s", "key150"), "4:1150");
  EXPECT_EQ(get("s", "key199"), "4:1199");
}

TEST_F(Reader, ConvertsIntegers) {
  const struct {
    const char* value;
    int16_t want;
  } cases[] = {
      {"12", 12},        {" -7xyz", -7},      {"+5", 5},
      {"0x1F", 31},      {"0X1f", 31},        {"010", 8},
      {"08", 0},         {"abc", 0},          {"-", 0},
      {"70000", 4464},   {"65535", -1},       {"32768", -32768},
      {"-32769", 32767}, {"99999999999", -1}, {"-99999999999", 0},
      {"\t\v12", 12},    {"$DEF$", 99},       {"$def$", 0},
      {"", 99},          {"\"\"", 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    profile(std::string("[s]\nk=") + c.value + "\n");
    EXPECT_EQ(WinINI_GetProfileInt("s", "k", 99, path().c_str()), c.want);
  }
  // At most 49 characters are seen.
  profile("[s]\nk=" + std::string(48, '0') + "17\n");
  EXPECT_EQ(WinINI_GetProfileInt("s", "k", 99, path().c_str()), 1);
  // A null key converts the first key line of the section.
  profile("[s]\n12=x\nv=3\n[t]\nv=12\n[u]\n");
  EXPECT_EQ(WinINI_GetProfileInt("s", nullptr, 99, path().c_str()), 12);
  EXPECT_EQ(WinINI_GetProfileInt("t", nullptr, 99, path().c_str()), 0);
  EXPECT_EQ(WinINI_GetProfileInt("u", nullptr, 99, path().c_str()), 99);
}

}  // namespace
