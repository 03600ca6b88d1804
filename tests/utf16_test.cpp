// Encoding marks, and UTF-16 to and from UTF-8 in blocks cut anywhere.
#include "text/utf16.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch.h"

namespace {

using testing_support::read_file;
using namespace std::string_literals;

// The same text in both encodings; the UTF-16 bytes written out by hand.
struct Pair {
  const char* what;
  std::string utf8;
  std::string utf16le;
};

const std::vector<Pair>& pairs() {
  static const std::vector<Pair> kPairs = {
      {"ASCII and CR LF", "[s]\r\nk=v\r\n", "[\0s\0]\0\r\0\n\0k\0=\0v\0\r\0\n\0"s},
      {"NUL and U+007F", "\0\x7f"s, "\0\0\x7f\0"s},
      {"accented Latin", "Grüße, café", "G\0r\0\xfc\0\xdf\0e\0,\0 \0c\0a\0f\0\xe9\0"s},
      {"two-byte edges U+0080, U+07FF", "\xc2\x80\xdf\xbf", "\x80\x00\xff\x07"s},
      {"CJK", "設定=値", "\x2d\x8a\x9a\x5b=\0\x24\x50"s},
      {"euro sign", "\xe2\x82\xac", "\xac\x20"},
      {"three-byte edges U+0800, U+D7FF, U+E000, U+FFFF", "\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf",
       "\x00\x08\xff\xd7\x00\xe0\xff\xff"s},
      {"a mark inside the text is text", "\xef\xbb\xbf", "\xff\xfe"},
      {"outside the BMP: U+1F600", "\xf0\x9f\x98\x80", "\x3d\xd8\x00\xde"s},
      {"outside the BMP: U+10000, U+10FFFF", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
       "\x00\xd8\x00\xdc\xff\xdb\xff\xdf"s},
  };
  return kPairs;
}

// UTF-16LE bytes as UTF-16BE: the two bytes of each unit swapped; an odd
// last byte stays where it is.
std::string to_big_endian(std::string le) {
  for (std::size_t i = 0; i + 1 < le.size(); i += 2) std::swap(le[i], le[i + 1]);
  return le;
}

enum class Way { kDecode, kEncode };

constexpr std::uintmax_t kNowhere = UINTMAX_MAX;

// What a conversion gave; for a decoding also where its first malformed
// stretch stands in the text (kNowhere for an encoding).
struct Converted {
  std::string text;
  bool malformed;
  std::uintmax_t malformed_at = kNowhere;
  bool operator==(const Converted& o) const {
    return text == o.text && malformed == o.malformed && malformed_at == o.malformed_at;
  }
};

void PrintTo(const Converted& c, std::ostream* os) {
  *os << testing::PrintToString(c.text) << (c.malformed ? " (malformed)" : "");
  if (c.malformed_at != kNowhere) *os << " from " << c.malformed_at;
}

// Converts `in` in blocks that end at each of `cuts` (ascending) and at its
// end, then finishes. Each call gets exactly the room its bound promises,
// so a call that writes more overruns (and the sanitizer build says so).
Converted convert(Way way, bool big_endian, const std::string& in,
                  const std::vector<std::size_t>& cuts = {}) {
  prfmod::dos::Utf16Decoder dec(big_endian);
  prfmod::dos::Utf16Encoder enc(big_endian);
  std::string out;
  std::size_t from = 0;
  auto block = [&](std::size_t to) {
    const std::size_t len = to - from;
    const char* block = in.data() + from;
    const bool decode = way == Way::kDecode;
    std::vector<char> buf(decode ? prfmod::dos::Utf16Decoder::max_output(len)
                                 : prfmod::dos::Utf16Encoder::max_output(len));
    char* end = decode ? dec.decode(block, len, buf.data()) : enc.encode(block, len, buf.data());
    out.append(buf.data(), end);
    from = to;
  };
  for (std::size_t cut : cuts) block(cut);
  block(in.size());
  std::vector<char> tail(way == Way::kDecode ? 3 : 2);
  char* end = way == Way::kDecode ? dec.finish(tail.data()) : enc.finish(tail.data());
  out.append(tail.data(), end);
  if (way == Way::kEncode) return {out, enc.malformed()};
  return {out, dec.malformed(), dec.malformed_at()};
}

// Checks that `in` converts to `want`, whole, cut in two at every position,
// and one byte at a time; then the same with a long ASCII run on either
// side, which takes the fast paths up to the hard part and on from it.
void expect_converts(Way way, bool big_endian, const std::string& in, const Converted& want) {
  std::string run_in;
  std::string run_out;
  for (char c : std::string(40, 'x')) {
    const std::string unit = big_endian ? std::string{'\0', c} : std::string{c, '\0'};
    run_in += way == Way::kDecode ? unit : std::string{c};
    run_out += way == Way::kDecode ? std::string{c} : unit;
  }
  // A half unit at the end of the input must stay at the end.
  const bool after = !(way == Way::kDecode && in.size() % 2 != 0);
  for (int padded = 0; padded < 2; ++padded) {
    SCOPED_TRACE(padded ? "between ASCII runs" : "alone");
    std::string input = in;
    Converted expected = want;
    if (padded) {
      input = run_in + in + (after ? run_in : "");
      expected.text = run_out + want.text + (after ? run_out : "");
      if (want.malformed_at != kNowhere) expected.malformed_at += run_out.size();
    }
    EXPECT_EQ(convert(way, big_endian, input), expected);
    std::vector<std::size_t> every;
    for (std::size_t cut = 0; cut <= input.size(); ++cut) {
      EXPECT_EQ(convert(way, big_endian, input, {cut}), expected) << "cut at " << cut;
      if (cut > 0 && cut < input.size()) every.push_back(cut);
    }
    EXPECT_EQ(convert(way, big_endian, input, every), expected) << "a byte at a time";
  }
}

TEST(Utf16, TellsTheEncodingByTheMark) {
  struct Case {
    std::string first_bytes;
    prfmod::dos::Encoding encoding;
    std::size_t length;
  };
  const Case cases[] = {
      {"\xff\xfe[\0"s, prfmod::dos::Encoding::kUtf16Le, 2},
      {"\xff\xfe\0\0"s, prfmod::dos::Encoding::kUtf16Le, 2},
      {"\xff\xfe", prfmod::dos::Encoding::kUtf16Le, 2},
      {"\xfe\xff\0["s, prfmod::dos::Encoding::kUtf16Be, 2},
      {"\xef\xbb\xbf[s]", prfmod::dos::Encoding::kUtf8Marked, 3},
      {"\xef\xbb", prfmod::dos::Encoding::kBytes, 0},
      {"\xef\xbb\xbe", prfmod::dos::Encoding::kBytes, 0},
      {"\xfe", prfmod::dos::Encoding::kBytes, 0},
      {"\xfe\xfe", prfmod::dos::Encoding::kBytes, 0},
      {"[s]\r\n", prfmod::dos::Encoding::kBytes, 0},
      {"[\0s\0"s, prfmod::dos::Encoding::kBytes, 0},
      {"", prfmod::dos::Encoding::kBytes, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.first_bytes));
    const prfmod::dos::Mark mark = prfmod::dos::detect_mark(c.first_bytes.data(), c.first_bytes.size());
    EXPECT_EQ(mark.encoding, c.encoding);
    EXPECT_EQ(mark.length, c.length);
    EXPECT_EQ(std::string(mark.bytes), c.first_bytes.substr(0, c.length));
  }
}

TEST(Utf16, ConvertsBothWaysInEitherByteOrder) {
  for (const Pair& p : pairs()) {
    for (bool big : {false, true}) {
      SCOPED_TRACE(std::string(p.what) + (big ? ", big-endian" : ", little-endian"));
      const std::string utf16 = big ? to_big_endian(p.utf16le) : p.utf16le;
      expect_converts(Way::kDecode, big, utf16, {p.utf8, false});
      expect_converts(Way::kEncode, big, p.utf8, {utf16, false});
    }
  }
}

TEST(Utf16, ConvertsLongMixedTextInRandomBlocks) {
  // Runs of ASCII of every length between the pieces of the table put each
  // kind of character at every offset of the fast paths' windows.
  std::mt19937 rng(16);
  for (int round = 0; round < 40; ++round) {
    std::string utf8;
    std::string utf16le;
    while (utf8.size() < 20000) {
      const std::size_t run = rng() % 70;
      for (std::size_t i = 0; i < run; ++i) {
        const char c = static_cast<char>('a' + rng() % 26);
        utf8 += c;
        utf16le += std::string{c, '\0'};
      }
      const Pair& p = pairs()[rng() % pairs().size()];
      utf8 += p.utf8;
      utf16le += p.utf16le;
    }
    for (bool big : {false, true}) {
      const std::string utf16 = big ? to_big_endian(utf16le) : utf16le;
      for (Way way : {Way::kDecode, Way::kEncode}) {
        const std::string& in = way == Way::kDecode ? utf16 : utf8;
        std::vector<std::size_t> cuts;
        for (std::size_t at = rng() % 300; at < in.size(); at += 1 + rng() % (round % 2 ? 300 : 5000)) {
          cuts.push_back(at);
        }
        SCOPED_TRACE("round " + std::to_string(round) + (big ? ", big-endian" : ", little-endian") +
                     (way == Way::kDecode ? ", decoding" : ", encoding"));
        const Converted got = convert(way, big, in, cuts);
        EXPECT_FALSE(got.malformed);
        EXPECT_TRUE(got.text == (way == Way::kDecode ? utf8 : utf16)) << "the text differs";
      }
    }
  }
}

// Malformed UTF-16 as a reader gets it, and malformed UTF-8 as a writer
// would have to write it; both on record.
TEST(Utf16, RendersMalformedInputAndSaysSo) {
  const std::string fffd8 = "\xef\xbf\xbd";
  const std::string fffd16 = "\xfd\xff";
  struct Case {
    const char* what;
    Way way;
    std::string utf16le;
    std::string utf8;
    std::uintmax_t malformed_at = kNowhere;  // decodings only
  };
  const Way kDecode = Way::kDecode;
  const Way kEncode = Way::kEncode;
  const Case cases[] = {
      {"a high surrogate at the end", kDecode, "A\0\x3d\xd8"s, "A" + fffd8, 1},
      {"a high surrogate before ASCII", kDecode,
       "\x3d\xd8"
       "A\0"s,
       fffd8 + "A", 0},
      {"a high surrogate before a pair", kDecode, "B\0\x3d\xd8\x3d\xd8\x00\xde"s,
       "B" + fffd8 + "\xf0\x9f\x98\x80", 1},
      {"a low surrogate alone", kDecode,
       "\x00\xdc"
       "A\0"s,
       fffd8 + "A", 0},
      {"a low surrogate before a high one", kDecode, "\x00\xdc\x3d\xd8"s, fffd8 + fffd8, 0},
      {"only the first one counts", kDecode, "A\0\x00\xdc\x00\xdc"s, "A" + fffd8 + fffd8, 1},
      {"an odd byte at the end", kDecode, "A\0B"s, "A", 1},
      {"a single byte", kDecode, "\xff", "", 0},
      {"overlong: C0 80", kEncode, fffd16 + fffd16, "\xc0\x80"},
      {"overlong: C1 BF", kEncode, fffd16 + fffd16, "\xc1\xbf"},
      {"overlong: E0 9F BF", kEncode, fffd16 + fffd16 + fffd16, "\xe0\x9f\xbf"},
      {"overlong: F0 8F BF BF", kEncode, fffd16 + fffd16 + fffd16 + fffd16, "\xf0\x8f\xbf\xbf"},
      {"a surrogate: ED A0 80", kEncode, fffd16 + fffd16 + fffd16, "\xed\xa0\x80"},
      {"a surrogate: ED BF BF", kEncode, fffd16 + fffd16 + fffd16, "\xed\xbf\xbf"},
      {"above U+10FFFF: F4 90 80 80", kEncode, fffd16 + fffd16 + fffd16 + fffd16, "\xf4\x90\x80\x80"},
      {"above U+10FFFF: F5 80", kEncode, fffd16 + fffd16, "\xf5\x80"},
      {"no lead byte: FF", kEncode, "A\0"s + fffd16, "A\xff"},
      {"a stray continuation byte", kEncode, fffd16 + "A\0"s,
       "\x80"
       "A"},
      {"cut short at the end", kEncode, "A\0"s + fffd16, "A\xe8\xa8"},
      {"cut short by ASCII", kEncode, fffd16 + "A\0"s,
       "\xf0\x9f\x98"
       "A"},
      {"cut short by a lead byte", kEncode, fffd16 + "\x2d\x8a", "\xe8\xe8\xa8\xad"},
  };
  for (const Case& c : cases) {
    for (bool big : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (big ? ", big-endian" : ", little-endian"));
      const std::string utf16 = big ? to_big_endian(c.utf16le) : c.utf16le;
      if (c.way == kDecode) {
        expect_converts(kDecode, big, utf16, {c.utf8, true, c.malformed_at});
      } else {
        expect_converts(kEncode, big, c.utf8, {utf16, true});
      }
    }
  }
}

// The writer's golden profiles in UTF-16 (made with iconv from the UTF-8
// ones, marks and CR LF ends included) hold the same text as the originals.
TEST(Utf16, WriterGoldensHoldTheTextOfTheirOriginals) {
  const std::string dir = std::string(PRFMOD_TEST_DATA) + "/writer/";
  const char* const files[] = {
      "sample.ini",          "set-first-beta.ini",     "set-first-delta.ini",    "set-second-delta.ini",
      "set-third-delta.ini", "delete-first-alpha.ini", "delete-first-nokey.ini", "delete-FIRST.ini",
      "delete-second.ini",
  };
  for (const char* name : files) {
    const std::string utf8 = read_file(dir + name);
    for (bool big : {false, true}) {
      SCOPED_TRACE(std::string(name) + (big ? ", big-endian" : ", little-endian"));
      const std::string file = read_file(dir + (big ? "utf16be/" : "utf16le/") + name);
      const prfmod::dos::Mark mark = prfmod::dos::detect_mark(file.data(), file.size());
      ASSERT_EQ(mark.encoding, big ? prfmod::dos::Encoding::kUtf16Be : prfmod::dos::Encoding::kUtf16Le);
      const std::string text = file.substr(mark.length);
      EXPECT_EQ(convert(Way::kDecode, big, text), (Converted{utf8, false}));
      EXPECT_EQ(convert(Way::kEncode, big, utf8), (Converted{text, false}));
    }
  }
}

}  // namespace
