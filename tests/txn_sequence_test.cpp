// A transaction does what its calls do one after another, call for call:
// the same answers, the same reasons, the same changes seen by the calls
// that follow, and at the commit the same bytes. The transaction keeps a
// byte profile's changes as edits of the sections they touch and applies
// them in one pass; the calls one by one each copy the whole profile. The
// cases: a table of scripts that each show one rule, then many small
// random scripts (a fixed seed) over profiles and names drawn from small
// sets, so that sections, keys, dialects and spellings meet.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/posix/sys.h"
#include "prfmod/profile.h"
#include "prfmod/status.h"
#include "support/scratch.h"

namespace {

using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;

// One call: a set (key and value), a delete of a key (no value), a delete
// of a section (no key), or with `read` a read of the key.
struct Call {
  const char* section;
  const char* key;
  const char* value;
  bool relaxed = false;
  bool other_spelling = false;  // the profile named as dir/./p.ini
  bool diff = false;
  bool read = false;
};

std::string describe(const Call& c) {
  return std::string(c.read ? "read " : "write ") + "[" + c.section + "] " + (c.key ? c.key : "-") + "=" +
         (c.value ? c.value : "-") + (c.relaxed ? " relaxed" : "") + (c.other_spelling ? " ./" : "") +
         (c.diff ? " diff" : "");
}

int collect(void* ctx, const char* text, std::size_t len) {
  static_cast<std::string*>(ctx)->append(text, len);
  return 0;
}

// What a call answered.
struct Answer {
  int rc;
  prfmod_status st;
  std::string text;  // the value read, or the diff

  void expect_same(const Answer& o) const {
    EXPECT_EQ(rc, o.rc);
    EXPECT_EQ(st.code, o.st.code);
    EXPECT_EQ(st.changed, o.st.changed);
    EXPECT_EQ(st.offset, o.st.offset);
    EXPECT_EQ(st.line, o.st.line);
    EXPECT_EQ(text, o.text);
  }
};

// The text with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Runs `c` on `file`, which stands in `dir`; a diff names it as in DIR.
Answer call(prfmod_txn* txn, const Call& c, const std::string& file, const std::string& dir) {
  Answer a;
  const unsigned flags = c.relaxed ? PRFMOD_RELAXED : 0u;
  if (c.read) {
    a.rc = prfmod_read(txn, c.section, c.key, file.c_str(), flags, collect, &a.text);
  } else {
    a.rc = prfmod_write(txn, c.section, c.key, c.value, file.c_str(), flags, c.diff ? collect : nullptr,
                        &a.text);
  }
  prfmod_last_status(&a.st);
  if (c.diff) a.text = replaced(a.text, dir, "DIR");
  return a;
}

// Runs `calls` on `before` one by one and through one transaction (a check
// transaction with `check`), up to the first that fails, as a command file
// does; then compares the profiles.
void expect_as_one_by_one(const std::string& before, const std::vector<Call>& calls, bool check = false) {
  ScratchDir one_dir, txn_dir;
  const std::string one = one_dir.file("p.ini");
  const std::string path = txn_dir.file("p.ini");
  write_file(one, before);
  write_file(path, before);
  prfmod_txn* txn = prfmod_begin(check ? PRFMOD_CHECK : 0u);
  ASSERT_NE(txn, nullptr);
  bool failed = false;
  for (std::size_t i = 0; i < calls.size() && !failed; ++i) {
    const Call& c = calls[i];
    SCOPED_TRACE("call " + std::to_string(i) + ": " + describe(c));
    const std::string spelled = c.other_spelling ? txn_dir.file(".") + "/p.ini" : path;
    const Answer alone =
        call(nullptr, c, c.other_spelling ? one_dir.file(".") + "/p.ini" : one, one_dir.file(""));
    const Answer through = call(txn, c, spelled, txn_dir.file(""));
    through.expect_same(alone);
    failed = through.rc == 0 && !c.read;
  }
  if (!failed) {
    EXPECT_EQ(prfmod_commit(txn), 1);
  }
  prfmod_end(txn);
  const std::string after = read_file(path);
  if (failed || check) {
    EXPECT_TRUE(after == before) << "the profile changed though nothing was committed";
  } else {
    EXPECT_TRUE(after == read_file(one)) << "committed:\n" << after << "\none by one:\n" << read_file(one);
  }
}

// The calls one by one need not reach the disk to be compared: they skip
// the syncs, which would take most of the time.
class TxnSequence : public ::testing::Test {
 protected:
  void SetUp() override {
    prfmod::dos::sys().fsync = [](int) { return 0; };
  }
  void TearDown() override { prfmod::dos::reset_sys(); }
};

TEST_F(TxnSequence, TheRulesOfACopyHoldForEdits) {
  const Call kSet{"s", "k", "2"};
  const struct {
    const char* name;
    std::string before;
    std::vector<Call> calls;
  } kCases[] = {
      {"the first of two sections of one name",
       "[s]\r\nk=1\r\n[t]\r\n[S]\r\nk=1\r\n",
       {kSet, {"S", "k", "3"}}},
      {"the first of two keys", "[s]\r\nk=1\r\nK=1\r\n", {kSet, {"s", "K", nullptr}, {"s", "k", nullptr}}},
      {"a new key before the empty lines at the end of its section",
       "[s]\r\nk=1\r\n\r\n\r\n[t]\r\nx=1\r\n",
       {{"s", "n", "1"}, {"t", "n", "2"}, {"s", "m", "3"}}},
      {"a new section at the end, after an empty line", "[s]\r\nk=1", {{"t", "k", "1"}, {"u", "k", "1"}}},
      {"a deleted section takes the empty lines before it",
       "; top\r\n\r\n\r\n[s]\r\nk=1\r\n\r\n[t]\r\nk=1\r\n",
       {{"s", nullptr, nullptr}, {"s", "k", "again"}, {"t", nullptr, nullptr}}},
      {"every section deleted, then one set", "[s]\nk=1\n", {{"s", nullptr, nullptr}, kSet, kSet}},
      {"a key set twice, then to what it was", "[s]\r\nk=1\r\n", {kSet, {"s", "k", "3"}, {"s", "k", "1"}}},
      {"a deleted key, read back",
       "[s]\r\nk=1\r\n",
       {{"s", "k", nullptr}, {"s", "k", nullptr, false, false, false, true}}},
      {"LF line ends stay LF; Ctrl-Z at the end goes",
       "[s]\nk=1\n[t]\nk=1\x1a\x1a",
       {kSet, {"t", "j", "1"}, {"u", "j", "1"}}},
      {"a UTF-8 mark", "\xEF\xBB\xBF[s]\r\nk=1\r\n", {kSet, {"s", nullptr, nullptr}, {"t", "k", "1"}}},
      {"UTF-16", std::string("\xFF\xFE[\0s\0]\0\r\0\n\0k\0=\0001\0\r\0\n\0", 22), {kSet, {"t", "k", "1"}}},
      {"mixed line ends", "[s]\r\nk=1\n[t]\r\n", {kSet, {"t", "k", "1"}}},
      {"the common dialect's headers and spacing",
       "  [ s ]\r\n  k  =  1\r\n[s]\r\nk=1\r\n",
       {{"s", "k", "2", true}, {"s", "n", "3", true}, {"s", "k", "4"}, {" s ", "k", nullptr, true}}},
      {"a line refused in the common dialect's spacing",
       "[s]\r\n  [k = 1\r\n",
       {{"s", "j", "]", true}, kSet}},
      {"a profile with a NUL", std::string("[s]\r\nk=1\0\r\n", 11), {kSet}},
      {"a NUL after the section: what changes nothing is no refusal",
       std::string("[s]\r\nk=1\r\n[t]\r\nj=\0\r\n", 20),
       {{"s", "k", "1"}, {"s", "x", nullptr}, kSet, {"s", "k", "1"}}},
      {"a diff after edits",
       "[s]\r\nk=1\r\n[t]\r\n",
       {kSet, {"t", "k", "1", false, false, true}, {"s", "k", "3"}}},
      {"two spellings of one profile",
       "[s]\r\nk=1\r\n",
       {kSet, {"s", "k", "3", false, true}, {"s", "k", nullptr, false, false, false, true}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    expect_as_one_by_one(c.before, c.calls);
    expect_as_one_by_one(c.before, c.calls, true);
  }
}

// The profile's text in UTF-16 LE behind its mark (its lines are ASCII).
std::string utf16le(const std::string& text) {
  std::string out = "\xFF\xFE";
  for (const char c : text) {
    out += c;
    out += '\0';
  }
  return out;
}

TEST_F(TxnSequence, RandomScriptsDoWhatTheirCallsDoOneByOne) {
  const char* const kLines[] = {"[a]", "[A]",   " [b] ", "[b]", "[ c ]", "[c]", "k=1", "K=2",  " k = 3",
                                "j=",  "; k=4", "# x",   "x",   "",      "",    "[a",  "n=[x]"};
  const char* const kSections[] = {"a", "A", "b", " b ", "c", " c ", "new"};
  const char* const kKeys[] = {"k", "K", " k ", "j", "n", "[q"};
  const char* const kValues[] = {"1", "2", " v ", "]", "[x]"};
  std::mt19937 rng(20261217);
  auto pick = [&rng](auto& table) { return table[rng() % (sizeof table / sizeof table[0])]; };
  for (int script = 0; script < 300; ++script) {
    // The profile: lines ending in CR LF, LF or a mixture, now and then a
    // UTF-8 mark, no line end at the end, Ctrl-Z after it, or UTF-16.
    const unsigned ends = rng() % 8;  // 0-3 CR LF, 4-6 LF, 7 mixed
    std::string text;
    const int lines = static_cast<int>(rng() % 12);
    for (int i = 0; i < lines; ++i) {
      text += pick(kLines);
      const bool lf = ends >= 4 && (ends < 7 || rng() % 2);
      text += lf ? "\n" : "\r\n";
    }
    if (!text.empty() && rng() % 4 == 0) text.resize(text.find_last_not_of("\r\n") + 1);
    if (rng() % 8 == 0) text += "\x1a\x1a";
    std::string before = text;
    if (rng() % 10 == 0) {
      before = utf16le(text);
    } else if (rng() % 5 == 0) {
      before = "\xEF\xBB\xBF" + text;
    }
    std::vector<Call> calls;
    const int count = 1 + static_cast<int>(rng() % 10);
    for (int i = 0; i < count; ++i) {
      Call c{pick(kSections), pick(kKeys), pick(kValues)};
      const unsigned mode = rng() % 20;
      if (mode < 4) c.value = nullptr;
      if (mode == 4) c.key = c.value = nullptr;
      if (mode == 5) c.read = true;
      c.relaxed = rng() % 2 == 0;
      c.other_spelling = rng() % 4 == 0;
      c.diff = !c.read && rng() % 30 == 0;
      calls.push_back(c);
    }
    std::string script_text;
    for (const Call& c : calls) script_text += "\n  " + describe(c);
    SCOPED_TRACE("script " + std::to_string(script) + ", profile " + testing::PrintToString(before) +
                 script_text);
    expect_as_one_by_one(before, calls, rng() % 5 == 0);
    if (HasFailure()) break;
  }
}

// Profiles of many blocks: the index takes the lines of a block at once and
// a line that runs on into the next block by itself. The calls change the
// sections whose headers stand across the ends of the reader's blocks, and
// others.
TEST_F(TxnSequence, ProfilesOfManyBlocks) {
  constexpr std::size_t kBlock = 128u << 10;  // the reader's, as the index sees them
  std::mt19937 rng(23);
  for (const char* end : {"\r\n", "\n"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(end)));
    std::string text;
    std::vector<std::pair<std::size_t, std::string>> headers;  // where each starts, its name
    std::vector<bool> relaxed;
    while (text.size() < (600u << 10)) {
      // A header across every end of 4 KiB: the reader's blocks end at some.
      const std::size_t left = 4096 - text.size() % 4096;
      if (left < 400 && left > 16) {
        text += "k=" + std::string(left - 6 - std::strlen(end), 'f') + end;
        headers.emplace_back(text.size(), "s" + std::to_string(headers.size()));
        relaxed.push_back(headers.size() % 2 == 0);
        text += (relaxed.back() ? "  [ " : "[") + headers.back().second + (relaxed.back() ? " ]" : "]") + end;
        continue;
      }
      const unsigned kind = rng() % 4;
      const std::string name = "s" + std::to_string(headers.size());
      if (kind < 2) {
        headers.emplace_back(text.size(), name);
        relaxed.push_back(kind == 1);
        text += kind == 0 ? "[" + name + "]" : "  [ " + name + " ]";
      } else {
        text += "k" + std::to_string(rng() % 10) + "=" + std::string(rng() % 300, 'v');
      }
      text += end;
    }
    std::vector<std::size_t> chosen;
    for (std::size_t i = 0; i < headers.size() && chosen.size() < 12; ++i) {
      if (headers[i].first / kBlock != (headers[i].first + 5) / kBlock) chosen.push_back(i);
    }
    for (int i = 0; i < 4; ++i) chosen.push_back(rng() % headers.size());
    std::vector<Call> calls;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      Call c{headers[chosen[i]].second.c_str(), "k1", i % 3 == 0 ? nullptr : "new"};
      c.relaxed = relaxed[chosen[i]];
      if (i == 5) c.key = c.value = nullptr;
      calls.push_back(c);
    }
    calls.push_back(Call{"brand-new", "k", "1"});
    expect_as_one_by_one(text, calls);
  }
}

// A section larger than a call may read as a file of its own: the
// transaction goes on with the profile's whole content, from whichever
// call first meets it.
TEST_F(TxnSequence, ASectionTooLargeForEditsEndsThem) {
  std::string text = "[small]\r\nk=1\r\n[huge]\r\n";
  for (int i = 0; text.size() < (1200u << 10); ++i)
    text += "k" + std::to_string(i) + "=" + std::string(80, 'v') + "\r\n";
  text += "[last]\r\nk=1\r\n";
  const Call kRead{"last", "k", nullptr, false, false, false, true};
  expect_as_one_by_one(text, {{"small", "k", "2"}, {"huge", "k7", "x"}, {"last", "k", "3"}, kRead});
  expect_as_one_by_one(text, {{"huge", "k7", "x"}, {"small", "k", "2"}, {"huge", nullptr, nullptr}, kRead});
}

// Profiles about as large as the transaction keeps whole in memory, a byte
// either side: kept or read again from the file, the calls do the same. The
// mark and the Ctrl-Z after the data count towards the size; the data alone
// may fit where the file does not.
TEST_F(TxnSequence, ProfilesAtTheSizeKeptInMemory) {
  constexpr long kKept = 256 << 10;
  const struct {
    const char* name;
    const char* mark;
    const char* end;   // the line end
    const char* tail;  // after the last line
    long size;         // of the whole file
  } kCases[] = {
      {"one byte below", "", "\r\n", "\r\n", kKept - 1},
      {"exactly", "", "\r\n", "\r\n", kKept},
      {"one byte over", "", "\r\n", "\r\n", kKept + 1},
      {"exactly, LF", "", "\n", "\n", kKept},
      {"one byte over, LF", "", "\n", "\n", kKept + 1},
      {"exactly, with a UTF-8 mark", "\xEF\xBB\xBF", "\r\n", "\r\n", kKept},
      {"over with the mark only", "\xEF\xBB\xBF", "\r\n", "\r\n", kKept + 1},
      {"exactly, no last line end", "", "\r\n", "", kKept},
      {"no last line end, LF, over", "", "\n", "", kKept + 1},
      {"exactly, Ctrl-Z after the data", "", "\r\n", "\r\n\x1a\x1a", kKept},
      {"over by the Ctrl-Z only", "", "\r\n", "\r\n\x1a\x1a", kKept + 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string end = c.end;
    const std::string head = std::string(c.mark) + "[first]" + end + "k=1" + end;
    const std::string last = "[last]" + end + "k=1" + c.tail;
    std::string text = head;
    const auto size = static_cast<std::size_t>(c.size);
    while (size - text.size() - last.size() > 200) text += "f=" + std::string(97 - end.size(), 'v') + end;
    text += "g=" + std::string(size - text.size() - last.size() - 2 - end.size(), 'w') + end + last;
    ASSERT_EQ(text.size(), size);
    const Call kRead{"last", "k", nullptr, false, false, false, true};
    expect_as_one_by_one(text, {{"first", "k", "2"}, kRead});
    expect_as_one_by_one(text, {{"last", "k", "3"}, kRead, {"new", "k", "1"}});
    expect_as_one_by_one(text,
                         {{"last", "k", "3"}, {"first", nullptr, nullptr}, {"last", "k", nullptr}, kRead});
  }
}

}  // namespace
