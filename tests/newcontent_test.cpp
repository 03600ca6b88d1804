// A writer's new content against the old profile, on every host: where the
// first difference falls decides nothing but where the copy starts.
#include "text/newcontent.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "prfmod/profile.h"
#include "support/scratch.h"
#include "text/blocks.h"

namespace {

using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;

// A profile of filler lines whose last line starts at byte `at`, followed by
// [s] with k=1 and the text `tail`.
std::string profile_with_key_at(std::size_t at, const std::string& tail = "") {
  std::string text = "[a]\r\n";
  while (text.size() + 40 < at) text += "filler=" + std::string(30, 'x') + "\r\n";
  text += ";" + std::string(at - text.size() - 8, '-') + "\r\n[s]\r\n";
  return text + "k=1\r\n" + tail;
}

// The first difference can fall anywhere in the blocks the old profile is
// compared in, or the new profile can be the old one cut short or carried
// on: each is a change, and is made.
TEST(Unchanged, EveryDifferenceIsWritten) {
  constexpr std::size_t kBlock = prfmod::dos::kCompareBlock;
  struct Case {
    const char* what;
    std::string before;
    const char* key;
    const char* value;
    std::string after;
  };
  const std::string at_edge = profile_with_key_at(kBlock - 2);  // "1" is the block's first byte
  std::string edge_after = at_edge;
  edge_after[kBlock] = '2';
  const std::string tail = "[t]\r\nj=" + std::string(3 * kBlock, 'v') + "\r\n";
  const Case cases[] = {
      {"the first byte of a block", at_edge, "k", "2", edge_after},
      {"the last byte of a block", profile_with_key_at(kBlock - 3), "k", "",
       profile_with_key_at(kBlock - 3).substr(0, kBlock - 1) + "\r\n"},
      {"cut short at the end", profile_with_key_at(kBlock + 100), "k", nullptr,
       profile_with_key_at(kBlock + 100).substr(0, kBlock + 100)},
      {"carried on at the end", profile_with_key_at(2 * kBlock), "j", "2",
       profile_with_key_at(2 * kBlock) + "j=2\r\n"},
      {"a difference blocks before a long equal tail", profile_with_key_at(1000, tail), "k", "3",
       profile_with_key_at(1000, "").substr(0, 1002) + "3\r\n" + tail},
      {"line ends made CR LF where one is", "[s]\nk=1\r\n", "k", "2", "[s]\r\nk=2\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string profile = dir.file("p.ini");
    write_file(profile, c.before);
    EXPECT_EQ(WinINI_WriteProfileString("s", c.key, c.value, profile.c_str()), 1);
    const std::string got = read_file(profile);
    EXPECT_EQ(got.size(), c.after.size());
    EXPECT_TRUE(got == c.after) << "the new profile differs from the expected bytes";
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.ini"});
  }
}

// New content against an old file held in memory, handed in as the writer
// hands it: in pieces.
// With a window, a reader holds the old file's bytes [from, to) in a copy of
// its own, which the compare takes instead of reading them.
class MemoryContent : public prfmod::dos::NewContent, prfmod::dos::HeldBytes {
 public:
  explicit MemoryContent(std::string old, std::size_t from = 0, std::size_t to = 0)
      : old_(std::move(old)), held_(old_.substr(from, to - from)), held_at_(from) {}
  ~MemoryContent() override = default;

  // Writes `text` in pieces of `piece` bytes (all at once for 0) and ends
  // it. Returns whether it counted as unchanged; `made` gets the new file.
  bool run(const std::string& text, std::size_t piece, int unit, bool big_endian) {
    EXPECT_TRUE(start());
    set_text_form(unit, big_endian);
    if (!held_.empty()) compare_with(this);
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t n = piece == 0 ? text.size() : std::min(piece, text.size() - at);
      EXPECT_TRUE(write(text.data() + at, n));
      at += n;
    }
    bool unchanged = false;
    EXPECT_TRUE(finish(&unchanged));
    EXPECT_EQ(made_file_, !unchanged) << "a new file is made exactly when the content changed";
    return unchanged;
  }

  std::string made;

 protected:
  long read_old(char* buf, std::size_t len, std::uintmax_t offset) override {
    if (offset >= old_.size()) return 0;
    const std::size_t n = std::min<std::size_t>(len, old_.size() - static_cast<std::size_t>(offset));
    std::memcpy(buf, old_.data() + offset, n);
    return static_cast<long>(n);
  }
  bool make_file() override {
    made_file_ = true;
    return true;
  }
  bool write_new(const char* data, std::size_t len) override {
    made.append(data, len);
    return true;
  }

  bool old_bytes(const char** data, std::size_t* len, std::uintmax_t* at) const override {
    *data = held_.data();
    *len = held_.size();
    *at = held_at_;
    return true;
  }

 private:
  std::string old_;
  std::string held_;
  std::size_t held_at_;
  bool made_file_ = false;
};

// `text` (ASCII) in UTF-16 of the given byte order, behind its mark.
std::string utf16(const std::string& text, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : text) {
    out += big_endian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
  }
  return out;
}

// A line end counts as equal in any form (CRs, then an LF): content that
// differs from the old file only there is unchanged, however it comes in
// pieces; content that differs anywhere else, or in how many line ends it
// has, is written exactly as it came, the equal part's line ends included.
TEST(Unchanged, LineEndsInAnyFormAreEqual) {
  constexpr std::size_t kBlock = prfmod::dos::kCompareBlock;
  std::string lf_lines;  // LF lines over more than two compare blocks
  while (lf_lines.size() < 2 * kBlock + 100) lf_lines += "line=" + std::to_string(lf_lines.size()) + "\n";
  std::string crlf_lines = lf_lines;
  for (std::size_t at = 0; (at = crlf_lines.find('\n', at)) != std::string::npos; at += 2) {
    crlf_lines.insert(at, "\r");
  }
  const std::string cut = std::string(kBlock - 1, 'x');  // a run of CRs across a block's end
  struct Case {
    const char* what;
    std::string old_text;
    std::string new_text;
    bool unchanged;
  };
  const Case cases[] = {
      {"CR LF and lone LF mixed", "[s]\r\nk=1\nj=2\n", "[s]\r\nk=1\r\nj=2\r\n", true},
      {"runs of CRs before LF", "[s]\r\r\nk=1\r\r\r\n", "[s]\r\nk=1\r\n", true},
      {"CR LF written as LF", "[s]\r\nk=1\r\n", "[s]\nk=1\n", true},
      {"mixed, before Ctrl-Z", "[s]\nk=1\r\r\n\x1a\x1a", "[s]\r\nk=1\r\n", true},
      {"mixed, a line end after the last line", "[s]\r\nj\nk=1", "[s]\r\nj\r\nk=1\r\n", true},
      {"lines over blocks", "\r\n" + lf_lines, "\r\n" + crlf_lines, true},
      {"runs of CRs across a block", cut + "\r\r\nk=1\n", cut + "\r\nk=1\r\n", true},
      {"a last line ended by a CR alone", "[s]\r", "[s]\r\n", true},
      {"a last line ended by CRs", "[s]\r\r\r", "[s]\r\n", true},
      {"a last line ended by CRs, given an LF alone", "[s]\r\r", "[s]\n", true},
      {"a last line ended by CRs, then Ctrl-Z", "[s]\nk=1\r\r\x1a", "[s]\r\nk=1\r\n", true},
      {"a last line ended by CRs across a block", "\n" + cut + "\r\r", "\r\n" + cut + "\r\n", true},
      {"a last line ended by CRs, a line added", "[s]\r\r", "[s]\r\nk=1\r\n", false},
      {"a last line ended by CRs, an empty line added", "[s]\r", "[s]\r\n\r\n", false},
      {"CRs after the last line end", "[s]\r\n\r", "[s]\r\n", true},
      {"CRs after the last line end, then Ctrl-Z", "[s]\nk=1\n\r\r\x1a", "[s]\r\nk=1\r\n", true},
      {"CRs that end the last line dropped", "[s]\r\r", "[s]", true},
      {"an empty line added after CRs after the last line end", "[s]\n\r", "[s]\n\r\n", false},
      {"text after CRs after the last line end", "[s]\r\n\r", "[s]\r\nk", false},
      {"a changed byte after mixed line ends", "[s]\r\nk=1\nj\r\r\nm=1\n", "[s]\r\nk=1\r\nj\r\nm=2\r\n",
       false},
      {"a changed byte at a line end", "[s]\nk=1\n", "[s]\r\nk=1x\r\n", false},
      {"a CR that ends no line", "[s]\nk=1\n", "[s]\r\nk=1\r", false},
      {"CRs before other text", "[s]\nk=1\n", "[s]\r\rk=1\r\n", false},
      {"a line end added", "[s]\nk=1\n", "[s]\r\n\r\nk=1\r\n", false},
      {"a line end removed", "[s]\n\nk=1\n", "[s]\r\nk=1\r\n", false},
      {"line ends of two forms in the new content", "a\nb\r\nc\n", "a\r\nb\nc\r\nd", false},
      {"a change after lines over blocks", "\r\n" + lf_lines + "k=1\n", "\r\n" + crlf_lines + "k=2\r\n",
       false},
      {"a change after CRs across a block", cut + "\r\r\nk=1\n", cut + "\r\nk=2\r\n", false},
  };
  for (const Case& c : cases) {
    for (int form = 0; form < 3; ++form) {
      const int unit = form == 0 ? 1 : 2;
      const bool big_endian = form == 2;
      const std::string old_text = unit == 1 ? c.old_text : utf16(c.old_text, big_endian);
      const std::string new_text = unit == 1 ? c.new_text : utf16(c.new_text, big_endian);
      const std::size_t pieces[] = {0, static_cast<std::size_t>(unit), 4093 * static_cast<std::size_t>(unit)};
      for (std::size_t piece : pieces) {
        if (piece == static_cast<std::size_t>(unit) && old_text.size() > 10000) continue;
        SCOPED_TRACE(std::string(c.what) +
                     (unit == 1    ? ""
                      : big_endian ? ", UTF-16 BE"
                                   : ", UTF-16 LE") +
                     ", pieces of " + std::to_string(piece));
        // No reader's bytes, and a reader's block in the middle or at the end.
        const std::size_t windows[][2] = {
            {0, 0}, {old_text.size() / 3, 2 * old_text.size() / 3}, {old_text.size() / 2, old_text.size()}};
        for (const auto& w : windows) {
          SCOPED_TRACE("the reader holds [" + std::to_string(w[0]) + ", " + std::to_string(w[1]) + ")");
          MemoryContent content(old_text, w[0], w[1]);
          EXPECT_EQ(content.run(new_text, piece, unit, big_endian), c.unchanged);
          if (!c.unchanged) {
            EXPECT_TRUE(content.made == new_text) << "the new file is not the new content";
          }
        }
      }
    }
  }
}

}  // namespace
