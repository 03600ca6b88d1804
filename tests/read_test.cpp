// The reads of <prfmod/status.h>: a value or a listing of any length, handed
// out whole, and the answer of every read in the thread's status.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "prfmod/profile.h"
#include "prfmod/status.h"
#include "support/iconv.h"
#include "support/scratch.h"

namespace {

using namespace std::string_literals;
using testing_support::Form;
using testing_support::in_form;
using testing_support::kForms;
using testing_support::make_directory;
using testing_support::ScratchDir;
using testing_support::write_file;

// What a read or a listing handed out, and the status it left.
struct Got {
  // Calls here return 0 or 1, so a result that was never filled in matches neither.
  int rc = -1;
  std::vector<std::string> texts;
  prfmod_status st{};
  std::string near;
};

// The length is taken from len and not from the terminator, which is only checked. Returning 0
// asks for the next text; a nonzero return stops the call.
int collect(void* ctx, const char* text, std::size_t len) {
  auto* texts = static_cast<std::vector<std::string>*>(ctx);
  EXPECT_EQ(text[len], '\0') << "a text ends in a NUL";
  texts->emplace_back(text, len);
  return 0;
}

Got status_after(int rc, std::vector<std::string> texts) {
  Got g;
  g.rc = rc;
  g.texts = std::move(texts);
  // The status belongs to the thread's latest call, so it is fetched before any other library call
  // is made. A null near becomes an empty string, which lets the tables write "" for no near miss.
  prfmod_last_status(&g.st);
  if (g.st.near != nullptr) g.near = g.st.near;
  return g;
}

Got read(const std::string& file, const char* app, const char* key, unsigned flags = 0) {
  std::vector<std::string> texts;
  // The call has its own statement because collect fills texts while it runs; the vector may be
  // moved only afterwards.
  const int rc = prfmod_read(nullptr, app, key, file.c_str(), flags, collect, &texts);
  return status_after(rc, std::move(texts));
}

Got list(const std::string& file, const char* app, unsigned flags = 0) {
  std::vector<std::string> texts;
  const int rc = prfmod_list(nullptr, app, file.c_str(), flags, collect, &texts);
  return status_after(rc, std::move(texts));
}

class Read : public ::testing::Test {
 protected:
  // Each call overwrites the same p.ini, so a path returned earlier then leads to the new bytes.
  // Finish reading one profile before making the next.
  std::string profile(const std::string& bytes) {
    const std::string path = dir_.file("p.ini");
    write_file(path, bytes);
    return path;
  }
  ScratchDir dir_;
};

// Every answer a keyed read can give, in each form of the profile.
TEST_F(Read, AnswersWithTheValueOrWhyNot) {
  // By default blanks around a key belong to its name: "memory_limit = 128M" holds the key
  // "memory_limit ", so asking for "memory_limit" fails and near reports the spelling with the
  // blank. PRFMOD_RELAXED makes the same line match. Section and key ignore case, and blanks after
  // an unquoted value are dropped.
  const struct {
    const char* what;
    std::string text;
    const char* app;
    const char* key;
    unsigned flags;
    int rc;
    int code;
    const char* value;  // null: fn is not called
    const char* near;
  } cases[] = {
      {"a value", "[s]\nk=v 1 \n", "S", "K", 0, 1, PRFMOD_OK, "v 1", ""},
      {"an empty value is found", "[s]\nk=\"\"\n", "s", "k", 0, 1, PRFMOD_EMPTY_VALUE, "", ""},
      {"no section", "[t]\nk=1\n", "s", "k", 0, 0, PRFMOD_NO_SECTION, nullptr, ""},
      {"no key", "[s]\nj=1\n[t]\nk=1\n", "s", "k", 0, 0, PRFMOD_NO_KEY, nullptr, ""},
      {"a near miss names the key as spelled", "[s]\nmemory_limit = 128M\n", "s", "memory_limit", 0, 0,
       PRFMOD_NO_KEY, nullptr, "memory_limit "},
      {"blanks and tabs on either side", "[s]\n\t k\t=1\n", "s", "k", 0, 0, PRFMOD_NO_KEY, nullptr, "\t k\t"},
      {"the first near miss", "[s]\nk =1\n k=2\n", "s", "k", 0, 0, PRFMOD_NO_KEY, nullptr, "k "},
      {"no near miss for another name", "[s]\nkk =1\n", "s", "k", 0, 0, PRFMOD_NO_KEY, nullptr, ""},
      {"the common dialect finds it", "[s]\nmemory_limit = 128M\n", "s", "memory_limit", PRFMOD_RELAXED, 1,
       PRFMOD_OK, "128M", ""},
      {"a check flag changes no read", "[s]\nk=1\n", "s", "k", PRFMOD_CHECK, 1, PRFMOD_OK, "1", ""},
      {"an unknown flag", "[s]\nk=1\n", "s", "k", 0x100, 0, PRFMOD_BAD_CALL, nullptr, ""},
      {"a null key asks nothing", "[s]\nk=1\n", "s", nullptr, 0, 0, PRFMOD_BAD_CALL, nullptr, ""},
      {"a null section", "[s]\nk=1\n", nullptr, "k", 0, 0, PRFMOD_BAD_CALL, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Form& form : kForms) {
      SCOPED_TRACE(form.name);
      const Got g = read(profile(in_form(form, c.text)), c.app, c.key, c.flags);
      EXPECT_EQ(g.rc, c.rc);
      EXPECT_EQ(g.st.code, c.code) << prfmod_code_name(g.st.code);
      EXPECT_EQ(g.near, c.near);
      // Null and "" differ here: null means the callback never ran, while "" means it ran once
      // with a text of length 0, as for a key set to a pair of quotes.
      if (c.value == nullptr) {
        EXPECT_TRUE(g.texts.empty());
      } else {
        EXPECT_EQ(g.texts, std::vector<std::string>{c.value});
        EXPECT_EQ(g.st.length, std::strlen(c.value));
      }
    }
  }
}

TEST_F(Read, SaysWhyAProfileCannotBeRead) {
  make_directory(dir_.file("folder"));
  write_file(dir_.file("file"), "[s]\nk=1\n");
  const struct {
    const char* what;
    std::string path;
    int code;
  } cases[] = {
    {"no such file", dir_.file("none.ini"), PRFMOD_NO_FILE},
    {"a folder", dir_.file("folder"), PRFMOD_NOT_REGULAR},
#if !defined(_WIN32)
    {"a file on the way", dir_.file("file/p.ini"), PRFMOD_NO_FOLDER},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both results are built before the loop body first runs. That works because each one carries
    // its own copy of the status, so the listing does not disturb what the read left.
    for (const Got& g : {read(c.path, "s", "k"), list(c.path, "s")}) {
      EXPECT_EQ(g.rc, 0);
      EXPECT_EQ(g.st.code, c.code) << prfmod_code_name(g.st.code);
      EXPECT_NE(g.st.host_error, 0);
      EXPECT_TRUE(g.texts.empty());
    }
    // The Windows-style read gives its default and says the same.
    char buf[16];
    // The 1 is the length of the default "d", not a success flag; only the status tells that the
    // profile could not be read.
    EXPECT_EQ(WinINI_GetProfileString("s", "k", "d", buf, sizeof buf, c.path.c_str()), 1);
    prfmod_status st;
    prfmod_last_status(&st);
    EXPECT_EQ(st.code, c.code);
  }
}

// The counter is raised before the comparison, so its starting value picks the call that stops:
// from 0 the second call does, from 1 the first.
int stop_at_second(void* ctx, const char*, std::size_t) { return ++*static_cast<int*>(ctx) == 2; }

TEST_F(Read, StopsWhenTheCallerSaysSo) {
  const std::string path = profile("[s]\na=1\nb=2\nc=3\n");
  int calls = 0;
  // A stopped listing returns 0 even though texts were already handed out, so the caller must not
  // take 0 to mean that nothing arrived.
  EXPECT_EQ(prfmod_list(nullptr, "s", path.c_str(), 0, stop_at_second, &calls), 0);
  EXPECT_EQ(calls, 2);
  prfmod_status st;
  prfmod_last_status(&st);
  EXPECT_EQ(st.code, PRFMOD_HOST_ERROR);
  // A keyed read hands out one text only, so the counter starts at 1 to make that single call the
  // stopping one.
  calls = 1;
  EXPECT_EQ(prfmod_read(nullptr, "s", "b", path.c_str(), 0, stop_at_second, &calls), 0);
  prfmod_last_status(&st);
  EXPECT_EQ(st.code, PRFMOD_HOST_ERROR);
  // Without a function a read still answers, with the length.
  EXPECT_EQ(prfmod_read(nullptr, "s", "b", path.c_str(), 0, nullptr, nullptr), 1);
  prfmod_last_status(&st);
  EXPECT_EQ(st.length, 1u);
}

// A value of a mebibyte and a listing of 10,000 long entries come back whole
// in every form; the value rule takes the whole value.
TEST_F(Read, HandsOutValuesAndListingsOfAnyLength) {
  std::string big;
  // Each round adds two-byte characters and a number of growing width, so characters fall at
  // varied offsets. The text also ends in a blank, which matters for the quotes put around it
  // below.
  for (int i = 0; big.size() < (1u << 20); ++i) big += "été " + std::to_string(i) + " ";
  std::string listing = "[s]\n";
  std::vector<std::string> entries;
  for (int i = 0; i < 10000; ++i) {
    // The " ; " inside the entry must survive: a semicolon after a value does not begin a comment,
    // in either dialect. The comment line added next contains an equals sign, so it could be
    // mistaken for an entry.
    entries.push_back("key" + std::to_string(i) + "=" + std::string(60, 'v') + " ; " + std::to_string(i));
    listing += entries.back() + "\n; comment=" + std::to_string(i) + "\n";
  }
  std::vector<std::string> with_comments;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    with_comments.push_back(entries[i]);
    with_comments.push_back("; comment=" + std::to_string(i));
  }
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    // The quotes protect the value's own last blank, while the two blanks after the closing quote
    // are dropped. The key z follows so that the value does not simply end with the file.
    const std::string value_file = profile(in_form(form, "[s]\nk=\"" + big + "\"  \nz=1\n"));
    Got g = read(value_file, "s", "k");
    EXPECT_EQ(g.rc, 1);
    ASSERT_EQ(g.texts.size(), 1u);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of a mebibyte each.
    EXPECT_TRUE(g.texts[0] == big) << "length " << g.texts[0].size() << " of " << big.size();
    EXPECT_EQ(g.st.length, big.size());
    const std::string list_file = profile(in_form(form, listing + "[t]\n"));
    g = list(list_file, "s");
    EXPECT_EQ(g.rc, 1);
    EXPECT_TRUE(g.texts == with_comments) << g.texts.size() << " entries";
    // The default listing includes comment lines, whereas the relaxed one leaves them out.
    g = list(list_file, "s", PRFMOD_RELAXED);
    EXPECT_TRUE(g.texts == entries) << g.texts.size() << " entries";
  }
}

// The Windows-style read keeps its buffer: a value cut to nsize - 1 bytes,
// but never inside a character of a UTF-16 profile; the status has the
// whole length.
TEST_F(Read, CutsToTheBufferButNeverInsideAUtf16Character) {
  // One byte of nsize goes to the terminator. For "vvé" with nsize 4, three bytes remain, which
  // end halfway through the two-byte é: a byte profile gives "vv" and the stray 0xC3, a UTF-16
  // profile backs up to "vv". With nsize 5 and a four-byte character after "v", the UTF-16 result
  // shrinks to "v" alone.
  const struct {
    const char* what;
    std::string value;
    int16_t nsize;
    std::string bytes;  // what a byte profile gives
    std::string utf16;  // what a UTF-16 profile gives
  } cases[] = {
      {"a cut inside a character", "vvé", 4, "vv\xC3", "vv"},
      {"a cut after a character", "vé", 4, "vé", "vé"},
      {"a cut inside a four-byte character", "v\xF0\x9F\x98\x80x", 5, "v\xF0\x9F\x98", "v"},
      {"a cut after a four-byte character", "v\xF0\x9F\x98\x80x", 6, "v\xF0\x9F\x98\x80",
       "v\xF0\x9F\x98\x80"},
      {"no cut", "vé", 16, "vé", "vé"},
      {"a long value in a larger buffer", std::string(300, 'x') + "é", 302, std::string(300, 'x') + "\xC3",
       std::string(300, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Form& form : kForms) {
      SCOPED_TRACE(form.name);
      const std::string path = profile(in_form(form, "[s]\nk=" + c.value + "\n"));
      // The 8 bytes past nsize are a guard area; they must keep their filler, which shows that the
      // call stayed within the size it was given.
      std::string buf(static_cast<std::size_t>(c.nsize) + 8, '\x7f');
      const int16_t rc = WinINI_GetProfileString("s", "k", "", buf.data(), c.nsize, path.c_str());
      const std::string& want = form.utf16 ? c.utf16 : c.bytes;
      EXPECT_EQ(rc, static_cast<int16_t>(want.size()));
      EXPECT_EQ(buf.substr(0, want.size() + 1), want + '\0');
      EXPECT_EQ(buf.substr(static_cast<std::size_t>(c.nsize)), std::string(8, '\x7f'));
      prfmod_status st;
      prfmod_last_status(&st);
      // A caller can detect a cut by comparing the two lengths: for "vvé" with nsize 4 the return
      // is 3 or 2, while the status says 4.
      EXPECT_EQ(st.length, c.value.size());
    }
  }
  // A listing entry cut by the buffer ends on a character's end too.
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    const std::string path = profile(in_form(form, "[s]\nk=vé\n"));
    char buf[8];
    std::memset(buf, 0x7f, sizeof buf);
    // A null key lists the section. Each entry ends in a NUL and one more closes the list, so 6
    // bytes leave 4 for "k=vé", which needs 5.
    const int16_t rc = WinINI_GetProfileString("s", nullptr, "", buf, 6, path.c_str());
    // The return counts the entry's NUL but not the closing one, 5 for a byte profile and 4 for
    // UTF-16, so one more byte is compared. The s suffix keeps the embedded NULs in the expected
    // strings.
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(rc) + 1), form.utf16 ? "k=v\0\0"s : "k=v\xC3\0\0"s);
  }
}

}  // namespace
