// A writer's new content against the old profile, on every host: where the
// first difference falls decides nothing but where the copy starts.
#include <gtest/gtest.h>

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
      {"line ends made CR LF where one is", "[s]\nk=1\r\n", "k", "1", "[s]\r\nk=1\r\n"},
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

}  // namespace
