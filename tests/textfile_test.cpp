// The DOS text reader: pieces, whole lines, and what ends the data.
#include "dos/textfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "dos/sys.h"
#include "support/scratch.h"

namespace {

using testing_support::ScratchDir;
using testing_support::write_file;

// Every piece of `bytes` read with limit `max`, each shown as its text, with
// "+" appended when the line goes on in the next piece.
std::vector<std::string> pieces(const std::string& bytes, std::size_t max) {
  ScratchDir dir;
  write_file(dir.file("f"), bytes);
  dos::TextReader in;
  EXPECT_TRUE(in.open(dir.file("f").c_str()));
  std::vector<std::string> out;
  std::string buf(max + 1, '\x7f');
  std::size_t len;
  bool ended;
  while (in.read_piece(buf.data(), max, &len, &ended)) {
    EXPECT_EQ(buf[len], '\0');
    out.push_back(std::string(buf.data(), len) + (ended ? "" : "+"));
  }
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
      {"Ctrl-Z ends the data mid-line", "a\nbc\x1a" "d\nq\n", 255, {"a", "bc"}},
      {"Ctrl-Z at a line start", "a\n\x1a" "b\n", 255, {"a"}},
      {"NUL is an ordinary byte", std::string("a\0b\n", 4), 255, {std::string("a\0b", 3)}},
      {"long line in pieces", "abcdefg\n", 3, {"abc+", "def+", "g"}},
      {"exact multiple: empty piece ends it", "abcdef\nx\n", 3, {"abc+", "def+", "", "x"}},
      {"exact multiple with CR LF", "abc\r\nx", 3, {"abc+", "", "x"}},
      {"CRs do not count toward the limit", "a\rb\rc\rd\n", 3, {"abc+", "d"}},
      {"exact multiple at the end of data", "abc", 3, {"abc+"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pieces(c.bytes, c.max), c.want);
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

TEST(TextReader, ReadLineTakesLinesOfAnyLength) {
  ScratchDir dir;
  std::string longline(100000, 'x');
  write_file(dir.file("f"), longline + "\r\n\nend");
  dos::TextReader in;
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
    dos::TextReader in;
    ASSERT_TRUE(in.open(dir.file("f").c_str()));
    std::string line;
    while (in.read_line(line)) {
    }
    EXPECT_EQ(in.saw_nul(), c.nul);
  }
}

TEST(TextReader, OpensOnlyWhatHoldsText) {
  ScratchDir dir;
  write_file(dir.file("f"), "x\n");
  mkdir(dir.file("d").c_str(), 0700);
  ASSERT_EQ(mkfifo(dir.file("p").c_str(), 0600), 0);
  dos::TextReader in;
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

// Opening a device can do things of its own (a tape rewinds, a serial line
// raises its signals, a terminal may become the controlling one), so the
// reader looks at what a path names before it opens it.
TEST(TextReader, NeverOpensWhatHoldsNoText) {
  static std::vector<std::string> opened;
  opened.clear();
  ScratchDir dir;
  mkdir(dir.file("d").c_str(), 0700);
  dos::sys().open = [](const char* path, int flags, mode_t mode) {
    opened.push_back(path);
    return ::open(path, flags, mode);
  };
  dos::TextReader in;
  EXPECT_FALSE(in.open("/dev/zero"));
  EXPECT_FALSE(in.open("/dev/null"));
  EXPECT_FALSE(in.open(dir.file("d").c_str()));
  dos::reset_sys();
  EXPECT_TRUE(opened.empty()) << opened.front();
}

TEST(TextReader, HandsOutRawBlocksAndTakesBackTheirEnd) {
  ScratchDir dir;
  write_file(dir.file("f"), "ab\r\ncd\r\nef\x1agh");
  dos::TextReader in;
  ASSERT_TRUE(in.open(dir.file("f").c_str()));
  char piece[8];
  std::size_t len;
  bool ended;
  ASSERT_TRUE(in.read_piece(piece, 1, &len, &ended));
  EXPECT_EQ(in.offset(), 1u);
  const char* data;
  ASSERT_TRUE(in.read_raw(&data, &len));
  EXPECT_EQ(std::string(data, len), "b\r\ncd\r\nef") << "raw from where the piece stopped, up to the Ctrl-Z";
  EXPECT_EQ(in.offset(), 10u);
  in.unread(6);
  EXPECT_EQ(in.offset(), 4u);
  ASSERT_TRUE(in.read_piece(piece, 7, &len, &ended));
  EXPECT_STREQ(piece, "cd");
  ASSERT_TRUE(in.read_piece(piece, 7, &len, &ended));
  EXPECT_STREQ(piece, "ef");
  EXPECT_FALSE(in.read_raw(&data, &len));
}

TEST(IsDosText, JudgesEveryPositionOfEveryLength) {
  // Lengths around the widths that the test works in.
  for (std::size_t n = 1; n <= 40; ++n) {
    const std::string plain(n, 'x');
    EXPECT_TRUE(dos::is_dos_text(plain.data(), n));
    for (std::size_t at = 0; at < n; ++at) {
      SCOPED_TRACE("length " + std::to_string(n) + ", at " + std::to_string(at));
      std::string text = plain;
      if (at + 1 < n) {
        text.replace(at, 2, "\r\n");
        EXPECT_TRUE(dos::is_dos_text(text.data(), n)) << "a CR LF pair";
      }
      text = plain;
      text[at] = '\r';
      EXPECT_FALSE(dos::is_dos_text(text.data(), n)) << "a CR alone";
      text = plain;
      text[at] = '\n';
      EXPECT_FALSE(dos::is_dos_text(text.data(), n)) << "an LF alone";
    }
  }
  EXPECT_TRUE(dos::is_dos_text("", 0));
}

}  // namespace

namespace {

// The pieces that begin with '[', found by reading every piece or, with
// `skipping`, by skipping to each one.
std::vector<std::string> bracket_pieces(const std::string& path, bool skipping) {
  dos::TextReader in;
  EXPECT_TRUE(in.open(path.c_str()));
  std::vector<std::string> out;
  char buf[256];
  std::size_t len;
  bool ended;
  for (;;) {
    if (skipping && !in.skip_to_piece_starting_with('[')) break;
    if (!in.read_piece(buf, 255, &len, &ended)) {
      EXPECT_FALSE(skipping) << "skipped to a piece that is not there";
      break;
    }
    if (buf[0] == '[') {
      out.emplace_back(buf, len);
    } else {
      EXPECT_FALSE(skipping) << "skipped to a piece that does not begin with '['";
    }
  }
  return out;
}

TEST(TextReader, SkippingFindsThePiecesReadingFinds) {
  // Random texts of short and long lines, CRs, brackets and exact 255s.
  ScratchDir dir;
  unsigned seed = 12345;
  auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int round = 0; round < 200; ++round) {
    std::string text;
    while (text.size() < 300000) {
      switch (next() % 6) {
        case 0: text += "\r\n"; break;
        case 1: text += '\n'; break;
        case 2: text += '['; break;
        case 3: text += '\r'; break;
        case 4: text += std::string(next() % 600, 'a'); break;
        default: text += std::string(next() % 2 ? 254 : 255, 'b') + (next() % 2 ? "[x]\n" : "\n"); break;
      }
    }
    write_file(dir.file("f"), text);
    SCOPED_TRACE(round);
    ASSERT_EQ(bracket_pieces(dir.file("f"), true), bracket_pieces(dir.file("f"), false));
  }
}

}  // namespace
