// A check runs the real engine and stops before it writes: over random
// profiles and operations (refused ones, UTF-16, long lines, odd line ends
// and Ctrl-Z among them) its result and status equal those of the real call
// on a copy, and it leaves the profile's bytes, inode and times and the
// folder's entries as they were. The diff either call hands out is the same,
// and patch(1) makes the new profile of the old one from it, byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "prfmod/status.h"
#include "support/iconv.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

using testing_support::in_form;
using testing_support::kForms;
using testing_support::read_file;
using testing_support::run_process;
using testing_support::ScratchDir;
using testing_support::write_file;

int collect(void* ctx, const char* text, std::size_t len) {
  static_cast<std::string*>(ctx)->append(text, len);
  return 0;
}

struct Seen {
  std::string bytes;
  ino_t ino;
  struct timespec mtime, ctime;
  std::vector<std::string> entries;
  bool operator==(const Seen& o) const {
    return bytes == o.bytes && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec && entries == o.entries;
  }
};

Seen seen(const ScratchDir& dir, const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return Seen{read_file(path), st.st_ino, st.st_mtim, st.st_ctim, dir.entries()};
}

// A random profile's text: lines of every kind, some long, in sections
// that repeat; `ends` 0 for CR LF, 1 for LF, 2 for either at random. Some
// hold what the writer refuses.
std::string random_text(std::mt19937& rng, int lines, int ends) {
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  static const char* const kLines[] = {"[s]", "[t]",   "[S]", "k=1", "k=2", "j=x",   "; note=1",
                                       "",    "",      "[u]", "K=3", "x",   "[s]=k", "key with blanks = v",
                                       "k",   "été=1", "[t] "};
  std::string text;
  for (int i = 0; i < lines; ++i) {
    std::string line = kLines[pick(sizeof kLines / sizeof kLines[0])];
    if (pick(12) == 0) line = "long=" + std::string(static_cast<std::size_t>(250 + pick(300)), 'v');
    const int end = ends == 2 ? pick(2) : ends;
    text += line + (end == 0 ? "\r\n" : "\n");
  }
  switch (pick(10)) {
    case 0: text += "last=1"; break;
    case 1: text += "\x1a"; break;
    case 2: text += "k=1\x1a\x1a"; break;
    case 3: text.insert(text.size() / 2, "\r"); break;  // a stray CR, more often than not
    case 4:
      text += std::string(
          "\x1a"
          "after",
          6);
      break;
    case 5: text.insert(text.size() / 3, std::string(1, '\0')); break;
    default: break;
  }
  return text;
}

TEST(Check, AgreesWithTheRealCallAndTouchesNothing) {
  struct Op {
    const char* section;
    const char* key;
    const char* value;
  };
  const std::string long_value(240, 'w');
  const Op ops[] = {
      {"s", "k", "new"},
      {"s", "k", "1"},
      {"t", "fresh", "v"},
      {"absent", "k", "v"},
      {"s", "k", nullptr},
      {"S", "j", nullptr},
      {"s", nullptr, nullptr},
      {"t", nullptr, nullptr},
      {"u", nullptr, nullptr},
      {"s", "k", "a\nb"},
      {"s", "k=", "v"},
      {"s", "[k", "v]"},
      {"s", "k", long_value.c_str()},
      {"été", "clé", "\xf0\x9f\x98\x80"},
      {"s", "k", "\xff"},
  };
  const int rounds = 40;
  std::mt19937 rng(20261217);
  int patched = 0, refused = 0, utf16_changed = 0;
  for (int round = 0; round < rounds; ++round) {
    const std::string text = random_text(rng, 1 + round % 13 * 3, round % 3);
    const std::string mark = round % 5 == 4 ? "\xEF\xBB\xBF" : "";
    // UTF-16 in every third round where the text has a UTF-16 form.
    const testing_support::Form& form = kForms[round % 3 == 1 && mark.empty() ? 1 + round / 3 % 2 : 0];
    std::string before;
    try {
      before = mark + in_form(form, text);
    } catch (const std::bad_optional_access&) {
      before = mark + text;
    }
    const bool utf16 = before.size() >= 2 &&
                       (before.compare(0, 2, "\xFF\xFE") == 0 || before.compare(0, 2, "\xFE\xFF") == 0);
    for (const Op& op : ops) {
      SCOPED_TRACE("round " + std::to_string(round) + ": " + op.section + " " + (op.key ? op.key : "(null)") +
                   " " + (op.value ? op.value : "(null)"));
      ScratchDir check_dir, real_dir;
      const std::string a = check_dir.file("p.ini");
      const std::string b = real_dir.file("p.ini");
      write_file(a, before);
      write_file(b, before);
      const Seen was = seen(check_dir, a);

      std::string check_diff, real_diff;
      const int check_rc =
          prfmod_write(nullptr, op.section, op.key, op.value, a.c_str(), PRFMOD_CHECK, collect, &check_diff);
      prfmod_status check;
      prfmod_last_status(&check);
      const int real_rc =
          prfmod_write(nullptr, op.section, op.key, op.value, b.c_str(), 0, collect, &real_diff);
      prfmod_status real;
      prfmod_last_status(&real);

      EXPECT_EQ(check_rc, real_rc);
      EXPECT_STREQ(prfmod_code_name(check.code), prfmod_code_name(real.code));
      EXPECT_EQ(check.changed, real.changed);
      EXPECT_EQ(check.offset, real.offset);
      EXPECT_EQ(check.line, real.line);
      EXPECT_TRUE(seen(check_dir, a) == was) << "the check touched the profile or its folder";
      // The same hunks, each under its own file's name.
      const std::string check_head = "--- " + a + "\n+++ " + a + "\n";
      const std::string real_head = "--- " + b + "\n+++ " + b + "\n";
      EXPECT_EQ(check_diff.empty() ? "" : check_diff.substr(check_head.size()),
                real_diff.empty() ? "" : real_diff.substr(real_head.size()));
      const std::string after = read_file(b);
      refused += real_rc == 0;
      utf16_changed += utf16 && real.changed;
      EXPECT_EQ(real.changed != 0, after != before);
      if (real.changed == 0) {
        EXPECT_EQ(real_diff, "") << "a diff of no change";
        continue;
      }
      EXPECT_EQ(real_diff.compare(0, real_head.size(), real_head), 0) << real_diff;
      EXPECT_EQ(check_diff.compare(0, check_head.size(), check_head), 0) << check_diff;
      if (utf16) continue;  // its diff is of the decoded text
      const std::string patch = check_dir.file("change.diff");
      const std::string out = check_dir.file("patched");
      write_file(patch, real_diff);
      const auto result = run_process("/usr/bin/patch", {"--binary", "-s", "-o", out, a, patch});
      EXPECT_EQ(result.status, 0) << result.out << result.err << real_diff;
      EXPECT_TRUE(read_file(out) == after) << "patch did not make the new profile of the diff:\n"
                                           << real_diff;
      ++patched;
    }
  }
  EXPECT_GT(patched, rounds) << "too few changes were patched to tell";
  EXPECT_GT(refused, rounds) << "too few refusals to tell";
  EXPECT_GT(utf16_changed, rounds / 4) << "too few changes to UTF-16 profiles to tell";
}

}  // namespace
