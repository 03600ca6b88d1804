// The DOS text reader: pieces, whole lines, what ends the data, and what a
// copy would lose.
#include "text/textfile.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/posix/sys.h"
#include "host/textsource.h"
#endif

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/host_faults.h"
#include "support/iconv.h"
#include "support/scratch.h"
#include "text/blocks.h"

namespace {

using namespace std::string_literals;
using testing_support::Form;
using testing_support::in_form;
using testing_support::kForms;
using testing_support::ScratchDir;
using testing_support::utf16_file;
using testing_support::write_file;

// Whether `bytes` can be taken as the text of a UTF-16 file: well-formed
// UTF-8 that does not start with a UTF-8 mark (in UTF-16 that is text).
bool has_utf16_form(const std::string& bytes) {
  return bytes.compare(0, 3, "\xEF\xBB\xBF") != 0 && utf16_file(bytes, false).has_value();
}

// Makes every read of the host take at most one byte, so that every byte
// stands at a block boundary, until reset_host_calls().
void read_one_byte_at_a_time() {
  testing_support::filter_reads(
      [](const testing_support::ReadCall& call) -> std::int64_t { return call.want < 1 ? 0 : 1; });
}

// Every piece of `bytes` read with limit `max`, each shown as its text, with
// "+" appended when the line goes on in the next piece. With `bytewise` the
// file is read one byte at a time.
std::vector<std::string> pieces(const std::string& bytes, std::size_t max, bool bytewise = false) {
  ScratchDir dir;
  write_file(dir.file("f"), bytes);
  prfmod::dos::TextReader in;
  EXPECT_TRUE(in.open(dir.file("f").c_str()));
  if (bytewise) read_one_byte_at_a_time();
  std::vector<std::string> out;
  std::string buf(max + 1, '\x7f');
  std::size_t len;
  bool ended;
  while (in.read_piece(buf.data(), max, &len, &ended)) {
    EXPECT_EQ(buf[len], '\0');
    out.push_back(std::string(buf.data(), len) + (ended ? "" : "+"));
  }
  testing_support::reset_host_calls();
  return out;
}

TEST(TextReader, KeepsTheDosTextRules) {
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t max;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"LF lines", "a\nbb\n", 255, {"a", "bb"}},
      {"CR LF lines read like LF", "a\r\nbb\r\n", 255, {"a", "bb"}},
      {"a CR anywhere is dropped", "a\rb\r\r\n\rc", 255, {"ab", "c"}},
      {"last line without LF", "a\nb", 255, {"a", "b"}},
      {"empty lines", "\n\n", 255, {"", ""}},
      {"empty file", "", 255, {}},
      {"only CRs", "\r\r", 255, {}},
      {"Ctrl-Z ends the data mid-line",
       "a\nbc\x1a"
       "d\nq\n",
       255,
       {"a", "bc"}},
      {"Ctrl-Z at a line start",
       "a\n\x1a"
       "b\n",
       255,
       {"a"}},
      {"NUL is an ordinary byte", std::string("a\0b\n", 4), 255, {std::string("a\0b", 3)}},
      {"long line in pieces", "abcdefg\n", 3, {"abc+", "def+", "g"}},
      {"a full last piece ends its line", "abcdef\nx\n", 3, {"abc+", "def", "x"}},
      {"a full piece and CRs before the LF", "abc\r\r\nx", 3, {"abc", "x"}},
      {"a full piece, a CR, then text", "abc\rd\n", 3, {"abc+", "d"}},
      {"CRs do not count toward the limit", "a\rb\rc\rd\n", 3, {"abc+", "d"}},
      {"a full piece at the end of data", "abc", 3, {"abc"}},
      {"a byte-order mark is no text",
       "\xEF\xBB\xBF"
       "a\nb\n",
       255,
       {"a", "b"}},
      {"a byte-order mark alone", "\xEF\xBB\xBF", 255, {}},
      {"only at the very start",
       "a\n\xEF\xBB\xBF"
       "b",
       255,
       {"a",
        "\xEF\xBB\xBF"
        "b"}},
      {"twice: the second is text",
       "\xEF\xBB\xBF\xEF\xBB\xBF"
       "a",
       255,
       {"\xEF\xBB\xBF"
        "a"}},
      {"part of a mark is text",
       "\xEF\xBB"
       "a",
       255,
       {"\xEF\xBB"
        "a"}},
      {"a mark, then Ctrl-Z",
       "\xEF\xBB\xBF\x1a"
       "a",
       255,
       {}},
  };
  // In UTF-16 the rules apply to the decoded text: the same pieces.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Form& form : kForms) {
      if (form.utf16 && !has_utf16_form(c.bytes)) continue;
      SCOPED_TRACE(form.name);
      const std::string bytes = in_form(form, c.bytes);
      EXPECT_EQ(pieces(bytes, c.max), c.want);
      EXPECT_EQ(pieces(bytes, c.max, /*bytewise=*/true), c.want) << "read one byte at a time";
    }
  }
}

TEST(TextReader, KeepsTheEncodingMarkOnRecord) {
  ScratchDir dir;
  const struct {
    std::string bytes;
    std::string mark;
    std::string first_line;
  } cases[] = {
      {"\xEF\xBB\xBF[s]\r\n", "\xEF\xBB\xBF", "[s]"},
      {"[s]\r\n", "", "[s]"},
      {"\xEF\xBB", "", "\xEF\xBB"},
      {"\xFF\xFE[\0s\0]\0"s, "\xFF\xFE", "[s]"},
      {"\xFE\xFF\0[\0s\0]"s, "\xFE\xFF", "[s]"},
      {"\xFF\xFE\xFF\xFE"s, "\xFF\xFE", "\xEF\xBB\xBF"},  // a second mark is text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_line);
    write_file(dir.file("f"), c.bytes);
    for (bool bytewise : {false, true}) {
      prfmod::dos::TextReader in;
      ASSERT_TRUE(in.open(dir.file("f").c_str()));
      if (bytewise) read_one_byte_at_a_time();
      prfmod::dos::Mark mark = in.read_encoding_mark();
      EXPECT_EQ(std::string(mark.bytes, mark.length), c.mark) << "asked before any read";
      std::string line;
      EXPECT_TRUE(in.read_line(line));
      EXPECT_EQ(line, c.first_line);
      mark = in.read_encoding_mark();
      EXPECT_EQ(std::string(mark.bytes, mark.length), c.mark) << "asked again";
      testing_support::reset_host_calls();
    }
  }
}

TEST(TextReader, FindsWhatALineByLineCopyWouldLose) {
  struct Case {
    const char* what;
    std::string bytes;
    bool stray_cr;
    bool after_end;
  };
  const std::string block(prfmod::dos::kReadBlock - 1,
                          'x');  // ends just before the reader's first block does
  const Case cases[] = {
      {"CR LF line ends", "a\r\nb\r\n", false, false},
      {"runs of CRs before an LF", "a\r\r\r\nb\r", false, false},
      {"a run of CRs at the end of the file", "a\r\r", false, false},
      {"a run of CRs before a Ctrl-Z", "a\r\r\x1a", false, false},
      {"CR-only line ends", "[S]\rk=1\r[T]\rj=2\r", true, false},
      {"a CR inside a line", "a\rb\n", true, false},
      {"a CR and text across blocks", block + "\rb\n", true, false},
      {"a CR and LF across blocks", block + "\r\nb\n", false, false},
      {"more Ctrl-Z after the first", "a\n\x1a\x1a\x1a", false, false},
      {"text after a Ctrl-Z", "[S]\nk=1\n\x1a\n[T]\nimportant=yes\n", false, true},
      {"a NUL after a Ctrl-Z", std::string("a\x1a\0", 3), false, true},
      {"a CR after a Ctrl-Z", "a\x1a\r", false, true},
      {"text far after a Ctrl-Z", "a\x1a" + std::string(300000, '\x1a') + "b", false, true},
  };
  for (const Case& c : cases) {
    for (const Form& form : kForms) {
      SCOPED_TRACE(std::string(c.what) + ", " + form.name);
      ScratchDir dir;
      write_file(dir.file("f"), in_form(form, c.bytes));
      for (bool bytewise : {false, true}) {
        if (bytewise && c.bytes.size() > 1000) continue;
        prfmod::dos::TextReader in;
        ASSERT_TRUE(in.open(dir.file("f").c_str()));
        in.look_for_lost_text();
        if (bytewise) read_one_byte_at_a_time();
        std::string line;
        while (in.read_line(line)) {
        }
        testing_support::reset_host_calls();
        using prfmod::dos::Refusal;
        const Refusal::Kind want = c.stray_cr    ? Refusal::kStrayCr
                                   : c.after_end ? Refusal::kAfterEnd
                                                 : Refusal::kNone;
        EXPECT_EQ(in.refusal().kind, want) << (bytewise ? "read one byte at a time" : "");
        EXPECT_FALSE(in.error());
        EXPECT_FALSE(in.malformed());
      }
    }
  }
}

// What a copy would lose ends the data at the block that holds it: nothing
// of that block, nor of anything after it, is handed out, and the first such
// thing is on record with its offset and line. A copy that must be refused
// thus writes no more than the file's bytes before that block.
using prfmod::dos::Refusal;

// Reads all that `in` hands out, in raw blocks; returns the count of bytes.
std::size_t drain(prfmod::dos::TextReader& in) {
  std::size_t total = 0;
  const char* data;
  std::size_t len;
  while (in.peek_block(&data, &len)) {
    total += len;
    in.take(len);
  }
  return total;
}

// The data ends at the start of the line that holds what a copy would
// lose, wherever the blocks of the file end; text after the first Ctrl-Z
// stands past the data and leaves it whole.
TEST(TextReader, EndsTheDataAtTheLineItMustRefuse) {
  const std::size_t kBlock = prfmod::dos::kReadBlock;
  std::string lines;  // over two blocks of short lines
  while (lines.size() < 2 * kBlock + 1000) lines += "key=value\r\n";
  const std::int64_t n = static_cast<std::int64_t>(lines.size());
  const std::int64_t line_count = n / 11;
  struct Case {
    const char* what;
    std::string bytes;
    Refusal::Kind kind;
    std::int64_t offset;
    std::int64_t line;
    std::size_t handed;  // bytes handed out: the lines before the one that holds it
  };
  const std::size_t before_last = lines.size();
  const Case cases[] = {
      {"a NUL first", "\0abc"s, Refusal::kNul, 0, 1, 0},
      {"a NUL in the third line", "[S]\r\nk=1\r\nx\0"s, Refusal::kNul, 11, 3, 10},
      {"a NUL after two blocks", lines + "x\0y\r\n"s, Refusal::kNul, n + 1, line_count + 1, before_last},
      {"a NUL after a UTF-8 mark",
       "\xEF\xBB\xBF"
       "a\0"s,
       Refusal::kNul, 4, 1, 0},
      {"UTF-16 without its mark", "[\0S\0]\0\r\0\n\0"s, Refusal::kUtf16NoMark, 1, 1, 0},
      {"big-endian UTF-16 without its mark", "\0[\0S\0]"s, Refusal::kUtf16NoMark, 0, 1, 0},
      {"a CR inside the second line", "a\r\nb\rc\n", Refusal::kStrayCr, 4, 2, 3},
      {"CRs inside a line after two blocks", lines + "ab\r\rc\r\n", Refusal::kStrayCr, n + 2, line_count + 1,
       before_last},
      // The run at the end of the first block is judged by the second; its
      // line began in the first, which has been handed out.
      {"a run of CRs across blocks", std::string(kBlock - 1, 'x') + "\r\rb\n", Refusal::kStrayCr,
       static_cast<std::int64_t>(kBlock - 1), 1, kBlock},
      {"text after a Ctrl-Z", "a\n\x1az", Refusal::kAfterEnd, 3, 0, 2},
      {"text far after a Ctrl-Z", "a\x1a" + std::string(300000, '\x1a') + "b", Refusal::kAfterEnd, 300002, 0,
       1},
      {"nothing to refuse", lines, Refusal::kNone, -1, 0, lines.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    write_file(dir.file("f"), c.bytes);
    prfmod::dos::TextReader in;
    ASSERT_TRUE(in.open(dir.file("f").c_str()));
    in.look_for_lost_text();
    const std::size_t handed = drain(in);
    EXPECT_EQ(in.refusal().kind, c.kind);
    EXPECT_EQ(in.refusal().offset, c.offset);
    EXPECT_EQ(in.refusal().line, c.line);
    EXPECT_FALSE(in.error());
    EXPECT_EQ(handed, c.handed);
  }
}

#if !defined(_WIN32)
// A file far longer than the room it takes on the disk is judged whole
// before any of it is handed out: its owner cannot make a copy cost more
// room than the file does. A file without holes is copied as it is read.
TEST(TextReader, JudgesAFileWithHolesBeforeHandingOutAnything) {
  std::string lines;
  while (lines.size() < 300000) lines += "key=value\r\n";
  ScratchDir dir;
  const std::string path = dir.file("f");
  write_file(path, lines);
  ASSERT_EQ(truncate(path.c_str(), 64 << 20), 0);  // a hole to 64 MiB
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  if (st.st_blocks * 512 >= st.st_size) GTEST_SKIP() << "the file system here keeps no holes";
  prfmod::dos::TextReader in;
  ASSERT_TRUE(in.open(path.c_str()));
  in.look_for_lost_text();
  EXPECT_EQ(drain(in), 0u);
  EXPECT_EQ(in.refusal().kind, Refusal::kNul);
  EXPECT_EQ(in.refusal().offset, static_cast<std::int64_t>(lines.size()));
  EXPECT_EQ(in.refusal().line, static_cast<std::int64_t>(lines.size() / 11 + 1));

  // The same lines without the hole go out whole, from the start.
  write_file(path, lines);
  prfmod::dos::TextReader again;
  ASSERT_TRUE(again.open(path.c_str()));
  again.look_for_lost_text();
  EXPECT_EQ(drain(again), lines.size());
  EXPECT_EQ(again.refusal().kind, Refusal::kNone);
}
#endif

// Malformed UTF-16 reads as U+FFFD for each unpaired surrogate, without an
// odd last byte, and is on record: where it starts, so that a caller knows
// which lines are exactly the file's. While looking for lost text, the
// reader decodes past the Ctrl-Z to the end, so a malformed tail counts too.
TEST(TextReader, PutsMalformedUtf16OnRecord) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string z = "\x1a\0"s;
  const std::string big_tail = [&] {
    std::string s;
    for (int i = 0; i < 70000; ++i) s += z;  // past the first block
    return s;
  }();
  struct Case {
    const char* what;
    std::string text;  // after the mark, little-endian
    std::vector<std::string> lines;
    std::uintmax_t malformed_at;  // UINTMAX_MAX: well-formed
  };
  const Case cases[] = {
      {"well-formed", "a\0\n\0b\0"s, {"a", "b"}, UINTMAX_MAX},
      {"a high surrogate before a line end", "a\0\x3d\xd8\n\0b\0"s, {"a" + fffd, "b"}, 1},
      {"a low surrogate alone", "a\0\n\0\x00\xdc"s, {"a", fffd}, 2},
      {"a high surrogate at the end", "a\0\n\0b\0\x3d\xd8"s, {"a", "b" + fffd}, 3},
      {"an odd byte at the end", "a\0\n\0b\0c"s, {"a", "b"}, 3},
      {"an odd byte after the Ctrl-Z", "a\0"s + z + "c", {"a"}, 2},
      {"an odd byte after many Ctrl-Z", "a\0"s + big_tail + "c", {"a"}, 70001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    for (bool big : {false, true}) {
      std::string file = "\xFF\xFE" + c.text;
      for (std::size_t i = 0; big && i + 1 < file.size(); i += 2) std::swap(file[i], file[i + 1]);
      write_file(dir.file("f"), file);
      for (bool bytewise : {false, true}) {
        SCOPED_TRACE(std::string(big ? "big-endian" : "little-endian") +
                     (bytewise ? ", a byte at a time" : ""));
        prfmod::dos::TextReader in;
        ASSERT_TRUE(in.open(dir.file("f").c_str()));
        in.look_for_lost_text();
        if (bytewise) read_one_byte_at_a_time();
        std::vector<std::string> lines;
        std::string line;
        while (in.read_line(line)) lines.push_back(line);
        testing_support::reset_host_calls();
        if (c.malformed_at == UINTMAX_MAX) {
          EXPECT_EQ(lines, c.lines);
          EXPECT_EQ(in.refusal().kind, prfmod::dos::Refusal::kNone);
        } else {
          // The data ends before the block that holds the malformed text:
          // what came out is a start of the text, without its U+FFFD.
          std::string got, all;
          for (const std::string& l : lines) got += l + "\n";
          for (const std::string& l : c.lines) all += l + "\n";
          if (!got.empty() && all.compare(0, got.size(), got) != 0) got.pop_back();  // a line cut short
          EXPECT_EQ(all.compare(0, got.size(), got), 0) << got;
          EXPECT_EQ(got.find(fffd), std::string::npos);
          EXPECT_EQ(in.refusal().kind, prfmod::dos::Refusal::kBadUtf16);
          EXPECT_EQ(in.refusal().offset, -1) << "UTF-16 offsets are not told";
        }
        EXPECT_EQ(in.malformed(), c.malformed_at != UINTMAX_MAX);
        EXPECT_EQ(in.malformed_at(), c.malformed_at);
        EXPECT_FALSE(in.error());
        EXPECT_NE(in.refusal().kind, prfmod::dos::Refusal::kAfterEnd);
      }
    }
  }
}

TEST(TextReader, ReadsInBlocksAcrossBoundaries) {
  // Lines that straddle the reader's block boundaries come out whole.
  std::string bytes;
  std::vector<std::string> want;
  for (int i = 0; i < 40000; ++i) {
    std::string line = "key" + std::to_string(i) + "=" + std::string(i % 50, 'v');
    bytes += line + "\r\n";
    want.push_back(line);
  }
  EXPECT_EQ(pieces(bytes, 255), want);
}

// A CR that text of its line follows is no line end, though the text
// rules drop it; a run of CRs before an LF, a Ctrl-Z or the end is one.
// Whole lines, "!" marking each that holds such a CR, read as they come and
// one byte at a time (every byte then stands at a block boundary). `L`
// stands for a text that fills read_line's first pieces exactly.
TEST(TextReader, TellsOfALineWithACrThatIsNoLineEnd) {
  const std::string L(4095, 'x');
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"CR LF and runs of CRs before LF", "a\r\nb\r\r\nc\n", {"a", "b", "c"}},
      {"CRs before the end", "a\nb\r\r", {"a", "b"}},
      {"CRs before a Ctrl-Z", "a\r\r\x1a\rx", {"a"}},
      {"only CRs", "\r\r\n", {""}},
      {"CR-only line ends", "a\rb\rc\r", {"abc!"}},
      {"a CR inside a line", "x\nab\r\rcd\r\nx\n", {"x", "abcd!", "x"}},
      {"a CR first", "\rab\n", {"ab!"}},
      {"the next line is judged afresh", "a\rb\nc\r\n", {"ab!", "c"}},
      {"CRs after a full piece, then text", L + "\r\rd\n" + L + "\r\n", {L + "d!", L}},
      {"CRs after a full piece, then the end", L + "\r\r", {L}},
  };
  for (const Case& c : cases) {
    for (bool bytewise : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (bytewise ? ", bytewise" : ""));
      ScratchDir dir;
      write_file(dir.file("f"), c.bytes);
      prfmod::dos::TextReader in;
      ASSERT_TRUE(in.open(dir.file("f").c_str()));
      if (bytewise) read_one_byte_at_a_time();
      std::vector<std::string> lines;
      std::string line;
      while (in.read_line(line)) lines.push_back(line + (in.line_has_stray_cr() ? "!" : ""));
      testing_support::reset_host_calls();
      EXPECT_EQ(lines, c.lines);
    }
  }
}

TEST(TextReader, ReadLineTakesLinesOfAnyLength) {
  ScratchDir dir;
  std::string longline(100000, 'x');
  write_file(dir.file("f"), longline + "\r\n\nend");
  prfmod::dos::TextReader in;
  ASSERT_TRUE(in.open(dir.file("f").c_str()));
  std::string line;
  ASSERT_TRUE(in.read_line(line));
  EXPECT_EQ(line, longline);
  ASSERT_TRUE(in.read_line(line));
  EXPECT_EQ(line, "");
  ASSERT_TRUE(in.read_line(line));
  EXPECT_EQ(line, "end");
  EXPECT_FALSE(in.read_line(line));
  EXPECT_FALSE(in.error());
}

TEST(TextReader, RecordsNulOnlyBeforeCtrlZ) {
  ScratchDir dir;
  struct Case {
    std::string bytes;
    bool nul;
  } cases[] = {{"a=1\n", false}, {std::string("a=\0\n", 4), true}, {std::string("a\x1a\0", 3), false}};
  for (const Case& c : cases) {
    write_file(dir.file("f"), c.bytes);
    prfmod::dos::TextReader in;
    ASSERT_TRUE(in.open(dir.file("f").c_str()));
    std::string line;
    while (in.read_line(line)) {
    }
    EXPECT_EQ(in.saw_nul(), c.nul);
  }
}

#if !defined(_WIN32)
// On POSIX hosts: FIFOs, devices, and the calls the reader makes.
TEST(TextReader, OpensOnlyWhatHoldsText) {
  ScratchDir dir;
  write_file(dir.file("f"), "x\n");
  mkdir(dir.file("d").c_str(), 0700);
  ASSERT_EQ(mkfifo(dir.file("p").c_str(), 0600), 0);
  prfmod::dos::TextReader in;
  EXPECT_TRUE(in.open((dir.path() + "\\f").c_str())) << "a backslash separates directories";
  EXPECT_FALSE(in.open(dir.file("missing").c_str()));
  EXPECT_FALSE(testing_support::file_exists(dir.file("missing")));
  EXPECT_FALSE(in.open(dir.file("d").c_str()));
  EXPECT_FALSE(in.open("/dev/zero"));
  // A FIFO without a writer opens at once and reads as empty.
  ASSERT_TRUE(in.open(dir.file("p").c_str()));
  std::string line;
  EXPECT_FALSE(in.read_line(line));
}

// The reads of one file wait for data 20 seconds in all, however the wait
// is cut up; past that the file has ended in a read error. On a clock that
// the test moves: each poll takes the time it is given, up to 7 s, and says
// there is data when there is none.
long long g_now_ms = 0;
int moved_clock(clockid_t, struct timespec* now) {
  now->tv_sec = static_cast<time_t>(g_now_ms / 1000);
  now->tv_nsec = static_cast<long>(g_now_ms % 1000) * 1000000;
  return 0;
}
int poll_that_waits(struct pollfd*, nfds_t, int timeout_ms) {
  const int waited = timeout_ms < 7000 ? timeout_ms : 7000;
  g_now_ms += waited;
  return waited == timeout_ms ? 0 : 1;
}

TEST(TextReader, AFifoWithoutDataIsWaitedForOnlySoLong) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.file("p").c_str(), 0600), 0);
  const int writer = open(dir.file("p").c_str(), O_RDWR | O_CLOEXEC);  // held open, never written
  ASSERT_GE(writer, 0);
  g_now_ms = 5000000;
  prfmod::dos::sys().clock_gettime = moved_clock;
  prfmod::dos::sys().poll = poll_that_waits;
  prfmod::dos::TextReader in;
  ASSERT_TRUE(in.open(dir.file("p").c_str()));
  std::string line;
  EXPECT_FALSE(in.read_line(line));
  testing_support::reset_host_calls();
  EXPECT_TRUE(in.error());
  EXPECT_EQ(g_now_ms - 5000000, prfmod::dos::kReadWaitMs);
  close(writer);
}

// Opening a device can do things of its own (a tape rewinds, a serial line
// raises its signals, a terminal may become the controlling one), so the
// reader looks at what a path names before it opens it. A reference
// (O_PATH) opens nothing.
TEST(TextReader, NeverOpensWhatHoldsNoText) {
  static std::vector<std::string> opened;
  opened.clear();
  ScratchDir dir;
  mkdir(dir.file("d").c_str(), 0700);
  prfmod::dos::sys().open = [](const char* path, int flags, mode_t mode) {
    if ((flags & O_PATH) == 0) opened.push_back(path);
    return ::open(path, flags, mode);
  };
  prfmod::dos::TextReader in;
  EXPECT_FALSE(in.open("/dev/zero"));
  EXPECT_FALSE(in.open("/dev/null"));
  EXPECT_FALSE(in.open(dir.file("d").c_str()));
  prfmod::dos::reset_sys();
  EXPECT_TRUE(opened.empty()) << opened.front();
}
#endif  // !_WIN32

TEST(TextReader, ShowsItsBlockAndTakesWhatItIsTold) {
  ScratchDir dir;
  write_file(dir.file("f"), "ab\r\ncd\r\nef\x1agh");
  prfmod::dos::TextReader in;
  ASSERT_TRUE(in.open(dir.file("f").c_str()));
  char piece[8];
  std::size_t len;
  bool ended;
  ASSERT_TRUE(in.read_piece(piece, 1, &len, &ended));
  EXPECT_EQ(in.offset(), 1u);
  const char* data;
  ASSERT_TRUE(in.peek_block(&data, &len));
  EXPECT_EQ(std::string(data, len), "b\r\ncd\r\nef") << "raw from where the piece stopped, up to the Ctrl-Z";
  EXPECT_EQ(in.offset(), 1u) << "nothing taken by looking";
  ASSERT_TRUE(in.peek_block(&data, &len));
  EXPECT_EQ(std::string(data, len), "b\r\ncd\r\nef") << "the same again";
  in.take(3);
  EXPECT_EQ(in.offset(), 4u);
  ASSERT_TRUE(in.read_piece(piece, 7, &len, &ended));
  EXPECT_STREQ(piece, "cd");
  ASSERT_TRUE(in.peek_block(&data, &len));
  EXPECT_EQ(std::string(data, len), "ef");
  in.take(len);
  EXPECT_FALSE(in.peek_block(&data, &len));
  EXPECT_FALSE(in.read_piece(piece, 7, &len, &ended));
}

TEST(IsDosText, JudgesEveryPositionOfEveryLength) {
  // Lengths around the widths that the tests work in.
  for (std::size_t n = 1; n <= 40; ++n) {
    const std::string plain(n, 'x');
    EXPECT_TRUE(prfmod::dos::is_dos_text(plain.data(), n));
    EXPECT_FALSE(prfmod::dos::has_stray_cr(plain.data(), n));
    for (std::size_t at = 0; at < n; ++at) {
      SCOPED_TRACE("length " + std::to_string(n) + ", at " + std::to_string(at));
      std::string text = plain;
      if (at + 1 < n) {
        text.replace(at, 2, "\r\n");
        EXPECT_TRUE(prfmod::dos::is_dos_text(text.data(), n)) << "a CR LF pair";
        EXPECT_FALSE(prfmod::dos::has_stray_cr(text.data(), n)) << "a CR LF pair";
        text = plain;
        text.replace(at, 2, "\r\r");
        EXPECT_EQ(prfmod::dos::has_stray_cr(text.data(), n), at + 2 < n) << "two CRs";
      }
      text = plain;
      text[at] = '\r';
      EXPECT_FALSE(prfmod::dos::is_dos_text(text.data(), n)) << "a CR alone";
      EXPECT_EQ(prfmod::dos::has_stray_cr(text.data(), n), at + 1 < n) << "a CR alone";
      text = plain;
      text[at] = '\n';
      EXPECT_FALSE(prfmod::dos::is_dos_text(text.data(), n)) << "an LF alone";
      EXPECT_FALSE(prfmod::dos::has_stray_cr(text.data(), n)) << "an LF alone";
    }
  }
  EXPECT_TRUE(prfmod::dos::is_dos_text("", 0));
  EXPECT_FALSE(prfmod::dos::has_stray_cr("", 0));
}

// The one-pass judgement gives the same four answers whatever vectors it
// uses, as the byte-by-byte rules do: at every length around the vector
// widths, and past the 255 steps after which its byte counters of LFs are
// summed (LFs only, so that a counter that wraps shows).
TEST(ScanText, AgreesWithTheRulesWithEveryWidth) {
  using prfmod::dos::Vectors;
  std::mt19937 rng(1217);
  const char kBytes[] = {'x', 'x', 'x', '\r', '\n', '\0'};
  std::vector<std::string> texts;
  for (std::size_t n = 0; n <= 100; ++n) {
    for (int round = 0; round < 4; ++round) {
      std::string t(n, 'x');
      for (char& c : t) c = kBytes[rng() % sizeof kBytes];
      texts.push_back(t);
    }
  }
  std::string crlf;
  while (crlf.size() < 70000) crlf += "key=value\r\n";
  texts.push_back(crlf);
  texts.push_back(std::string(70001, '\n'));
  texts.push_back(crlf + "a\rb");
  texts.push_back(crlf + std::string(1, '\0') + crlf);
  for (const std::string& t : texts) {
    std::uintmax_t lfs = 0;
    bool nul = false;
    for (char c : t) {
      lfs += c == '\n' ? 1 : 0;
      nul = nul || c == '\0';
    }
    const bool dos_text = prfmod::dos::is_dos_text(t.data(), t.size());
    const bool stray_cr = prfmod::dos::has_stray_cr(t.data(), t.size());
    for (Vectors v : {Vectors::kWidest, Vectors::k16Bytes, Vectors::kNone}) {
      SCOPED_TRACE("length " + std::to_string(t.size()) + ", vectors " + std::to_string(static_cast<int>(v)) +
                   ": " + testing::PrintToString(t.substr(0, 60)));
      const prfmod::dos::TextScan scan = prfmod::dos::scan_text(t.data(), t.size(), v);
      EXPECT_EQ(scan.lfs, lfs);
      EXPECT_EQ(scan.dos_text, dos_text);
      EXPECT_EQ(scan.stray_cr, stray_cr);
      EXPECT_EQ(scan.nul, nul);
    }
  }
}

}  // namespace

namespace {

// The lines that begin with '[' (after blanks and tabs, with
// `after_blanks`) as the text rules make them: CRs dropped, nothing after a
// Ctrl-Z; each as its first 255 characters.
std::vector<std::string> bracket_lines_by_the_rules(const std::string& bytes, bool after_blanks) {
  std::string data = bytes.substr(0, bytes.find('\x1a'));
  data.erase(std::remove(data.begin(), data.end(), '\r'), data.end());
  std::vector<std::string> out;
  for (std::size_t at = 0; at < data.size();) {
    std::size_t lf = data.find('\n', at);
    if (lf == std::string::npos) lf = data.size();
    const std::string line = data.substr(at, std::min<std::size_t>(lf - at, 255));
    const std::size_t first = after_blanks ? line.find_first_not_of(" \t") : 0;
    if (first < line.size() && line[first] == '[') out.push_back(line);
    at = lf + 1;
  }
  return out;
}

// The same lines, found by skipping to each one. Where blanks may come
// first, the reader may also stop at a line that it could not judge, which
// must then begin with a blank or a tab. Each line that the reader can
// judge where it stands must be the one that it then reads.
std::vector<std::string> bracket_lines_by_skipping(const std::string& path, bool after_blanks) {
  prfmod::dos::TextReader in;
  EXPECT_TRUE(in.open(path.c_str()));
  std::vector<std::string> out;
  char buf[256];
  std::size_t len;
  bool ended;
  while (in.skip_to_line_starting_with('[', after_blanks)) {
    std::string_view view;
    const bool peeked = in.peek_line(255, &view);
    const std::string seen(view);
    if (!in.read_piece(buf, 255, &len, &ended)) {
      ADD_FAILURE() << "skipped to a line that is not there";
      break;
    }
    const std::string line(buf, len);
    if (peeked) {
      EXPECT_EQ(seen, line) << "judged a line other than the one read";
      EXPECT_TRUE(ended) << "judged part of a line";
    }
    const std::size_t first = after_blanks ? line.find_first_not_of(" \t") : 0;
    if (first < line.size() && line[first] == '[') {
      out.push_back(line);
    } else if (!after_blanks || first == 0) {
      ADD_FAILURE() << "skipped to a line that does not begin with '['";
    }
    if (!ended) in.skip_rest_of_line();
  }
  return out;
}

TEST(TextReader, SkippingFindsTheLinesTheRulesMake) {
  // Random texts of short and long lines, CRs, blanks, brackets, Ctrl-Z and
  // lines of 255 characters, large enough to span the reader's blocks.
  ScratchDir dir;
  unsigned seed = 12345;
  auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int round = 0; round < 200; ++round) {
    std::string text;
    while (text.size() < 300000) {
      switch (next() % 8) {
        case 0: text += "\r\n"; break;
        case 1: text += '\n'; break;
        case 2: text += '['; break;
        case 3: text += '\r'; break;
        case 4: text += std::string(next() % 600, 'a'); break;
        case 5: {
          const unsigned odd = next() % 64;
          if (odd == 0) text += '\x1a';
          if (odd == 1 && round % 2 == 1) text += '\0';  // half the texts hold NULs
          break;
        }
        case 6: text += std::string(next() % 300, next() % 2 ? ' ' : '\t'); break;
        default: text += std::string(next() % 2 ? 254 : 255, 'b') + (next() % 2 ? "[x]\n" : "\n"); break;
      }
    }
    write_file(dir.file("f"), text);
    for (bool after_blanks : {false, true}) {
      SCOPED_TRACE(std::to_string(round) + (after_blanks ? ", after blanks" : ""));
      ASSERT_EQ(bracket_lines_by_skipping(dir.file("f"), after_blanks),
                bracket_lines_by_the_rules(text, after_blanks));
    }
  }
}

TEST(TextReader, SkippingFindsALineWhoseBlanksEndABlock) {
  // The first block ends in the blanks (and CRs) that open a line, and its
  // '[' opens the next block.
  ScratchDir dir;
  for (const char* lead : {" ", "\t", "  \t", " \r", "\r ", "\r"}) {
    const std::string opening = lead;
    std::string text(prfmod::dos::kReadBlock - opening.size() - 1, 'a');
    text += "\n" + opening + "[x]\r\n[y]\r\n";
    write_file(dir.file("f"), text);
    for (bool after_blanks : {false, true}) {
      SCOPED_TRACE(testing::PrintToString(opening) + (after_blanks ? ", after blanks" : ""));
      EXPECT_EQ(bracket_lines_by_skipping(dir.file("f"), after_blanks),
                bracket_lines_by_the_rules(text, after_blanks));
    }
  }
}

}  // namespace
