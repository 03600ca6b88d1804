// The host directory search: name matching, the attribute mapping, the mask,
// the fields of a found entry, and searches that are dropped half-way.
#include "host/posix/find.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/posix/sys.h"
#include "support/dirtree.h"
#include "support/scratch.h"
#include "text/search.h"

namespace {

using testing_support::Entry;
using testing_support::Kind;
using testing_support::ScratchDir;

// Every name a search for `path` with `mask` yields, in order.
std::vector<std::string> found(const std::string& path, int mask) {
  std::vector<std::string> names;
  ffblk f;
  // The record carries the search from one call to the next. Any nonzero result ends the loop, so
  // a search that fails at once and one that matches nothing both give an empty list.
  for (int r = prfmod::dos::findfirst(path.c_str(), &f, mask); r == 0; r = prfmod::dos::findnext(&f)) {
    names.push_back(f.ff_name);
  }
  return names;
}

// The names of `dir` in readdir order that are in `wanted`.
std::vector<std::string> in_order(const std::string& dir, const std::set<std::string>& wanted) {
  std::vector<std::string> names;
  // Filtering the host's own listing keeps its order, which the search is expected to follow. A
  // wanted name that the directory lacks is silently left out.
  for (const std::string& n : testing_support::readdir_order(dir)) {
    if (wanted.count(n)) names.push_back(n);
  }
  return names;
}

TEST(NameMatches, WildcardsAndCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool want;
  };
  // A final ".*" also matches a name without a dot, so "REPORT.*" takes "REPORT", but "*.txt" does
  // need its dot. Brackets are plain characters. The long rows of 'a' would take a matcher that
  // tries every split between the stars a very long time. '@' and '`' differ only in bit 0x20, as
  // the two cases of a letter do, so folding by that bit alone would wrongly match them.
  const Case cases[] = {
      {"REPORT.TXT", "report.txt", true},
      {"report.txt", "RePoRt.TxT", true},
      {"report.txt", "report.txt.bak", false},
      {"r?port.txt", "REPORT.TXT", true},
      {"?", "ab", false},
      {"??", "a", false},
      {"a?c", "a.c", true},
      {"*", "anything.at.all", true},
      {"*.txt", "a.txt.bak", false},
      {"*.txt", "README", false},
      {"*.*", "README", true},
      {"*.*", "a.b.c", true},
      {"REPORT.*", "REPORT", true},
      {"REPORT.*", "REPORTS", false},
      {"x?.*", "xy", true},
      {".*", ".profile", true},
      {".*", "profile", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"*ab", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", true},
      {"*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"[ab]", "[ab]", true},
      {"[ab]", "a", false},
      // Only ASCII letters fold; other bytes compare as they are.
      {"\xc4*", "\xe4x", false},
      {"\xc4*", "\xc4x", true},
      {"@", "`", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.name);
    EXPECT_EQ(prfmod::dos::name_matches(c.pattern, c.name), c.want);
  }
}

TEST(FindFirst, MapsEveryKindOfEntryToItsAttributes) {
  ScratchDir dir;
  struct Want {
    Entry entry;
    int attrib;
  };
  // The owner's permission bits decide: 0466 still gives 0x01 because the owner cannot write, and
  // 0654 gives no 0x20 because only the group may execute. A leading dot adds 0x02, and bits
  // combine, as in 0x22 for ".hidden-run". A link takes the attributes of its target; one whose
  // target is missing gets 0x04, like a pipe or socket.
  const Want wants[] = {
      {{"plain.txt", Kind::kFile, 0644}, 0x00},
      {{"READONLY.TXT", Kind::kFile, 0444}, 0x01},
      {{"others-may-write", Kind::kFile, 0466}, 0x01},
      {{"run.sh", Kind::kFile, 0755}, 0x20},
      {{"ro-run", Kind::kFile, 0555}, 0x21},
      {{"group-may-run", Kind::kFile, 0654}, 0x00},
      {{".hidden", Kind::kFile, 0644}, 0x02},
      {{".hidden-run", Kind::kFile, 0744}, 0x22},
      {{"...", Kind::kFile, 0644}, 0x02},
      {{"sub", Kind::kDir, 0755}, 0x10},
      {{"rosub", Kind::kDir, 0555}, 0x11},
      {{".hidsub", Kind::kDir, 0700}, 0x12},
      {{"pipe", Kind::kFifo, 0644}, 0x04},
      {{"socket", Kind::kSocket}, 0x04},
      {{"link-to-file", Kind::kLink, 0, 0, "run.sh"}, 0x20},
      {{"link-to-dir", Kind::kLink, 0, 0, "rosub"}, 0x11},
      {{"dangling", Kind::kLink, 0, 0, "nowhere"}, 0x04},
  };
  std::vector<Entry> entries;
  // The two directory entries that make_entries is not asked for are expected as well, without the
  // 0x02 that other names with a leading dot get.
  std::map<std::string, int> want = {{".", 0x10}, {"..", 0x10}};
  for (const Want& w : wants) {
    entries.push_back(w.entry);
    want[w.entry.name] = w.attrib;
  }
  testing_support::make_entries(dir.path(), entries);

  std::map<std::string, int> got;
  ffblk f;
  // 0x37 is the union of the attribute bits used in the table, so the mask holds no entry back.
  for (int r = prfmod::dos::findfirst((dir.path() + "/*").c_str(), &f, 0x37); r == 0;
       r = prfmod::dos::findnext(&f)) {
    // A map would hide a repeated name, so the result of emplace is checked to catch an entry that
    // is yielded twice.
    EXPECT_TRUE(got.emplace(f.ff_name, f.ff_attrib).second) << "twice: " << f.ff_name;
  }
  EXPECT_EQ(got, want);
}

TEST(FindFirst, YieldsWhatTheMaskAllowsInDirectoryOrder) {
  ScratchDir scratch;
  const std::string dir = scratch.file("d");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  testing_support::make_entries(dir, {
                                         {"plain", Kind::kFile, 0644},
                                         {"ro", Kind::kFile, 0444},
                                         {"arch", Kind::kFile, 0755},
                                         {".hid", Kind::kFile, 0644},
                                         {"sub", Kind::kDir, 0755},
                                         {".hidsub", Kind::kDir, 0755},
                                         {"pipe", Kind::kFifo},
                                     });
  // These come back under each mask below: 0x01 and 0x20 on an entry do not hold it back, while
  // 0x02, 0x04 and 0x10 do unless the mask has them.
  const std::set<std::string> files = {"plain", "ro", "arch"};
  struct Case {
    int mask;
    std::set<std::string> extra;  // yielded besides the files
  };
  // An entry needs all of its restricting bits in the mask: ".hidsub" is missing under 0x02 and
  // under 0x10 and appears under 0x12. The bit 0x80 changes nothing.
  const Case cases[] = {
      {0x00, {}},
      {0x01, {}},
      {0x20, {}},
      {0x02, {".hid"}},
      {0x04, {"pipe"}},
      {0x10, {".", "..", "sub"}},
      {0x12, {".", "..", "sub", ".hid", ".hidsub"}},
      {0x37, {".", "..", "sub", ".hid", ".hidsub", "pipe"}},
      {0x80 | 0x04, {"pipe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    std::set<std::string> wanted = files;
    wanted.insert(c.extra.begin(), c.extra.end());
    EXPECT_EQ(found(dir + "/*", c.mask), in_order(dir, wanted));
  }
}

TEST(FindFirst, TakesEitherSeparatorAndTheCurrentDirectory) {
  ScratchDir scratch;
  testing_support::make_entries(scratch.path(), {{"sub", Kind::kDir, 0755}});
  testing_support::make_entries(scratch.file("sub"), {{"File.Txt", Kind::kFile, 0644, 3}});
  std::string backslashed = scratch.path();
  for (char& c : backslashed) {
    if (c == '/') c = '\\';
  }
  // The relative paths below only resolve with the scratch directory as the current one.
  testing_support::InDirectory here(scratch.path());
  // The last path climbs to the parent and returns through the scratch directory's own name,
  // mixing both separators on the way.
  for (const std::string& path :
       {scratch.path() + "/sub/file.txt", backslashed + "\\sub\\FILE.TXT", std::string("sub\\f*"),
        std::string(".\\sub/File.Txt"),
        std::string("../") + scratch.path().substr(scratch.path().rfind('/') + 1) + "\\sub\\*.*"}) {
    SCOPED_TRACE(path);
    // The name comes back as the host spells it, whatever case the pattern used.
    EXPECT_EQ(found(path, 0), std::vector<std::string>{"File.Txt"});
  }
  ffblk f;
  // A bare name is searched in the current directory, and its case is ignored for directories too.
  ASSERT_EQ(prfmod::dos::findfirst("SUB", &f, 0x10), 0);
  EXPECT_STREQ(f.ff_name, "sub");
}

TEST(FindFirst, FailsWithTheReason) {
  ScratchDir scratch;
  testing_support::make_entries(scratch.path(), {{"f", Kind::kFile}, {"sub", Kind::kDir, 0755}});
  testing_support::InDirectory here(scratch.path());
  struct Case {
    std::string path;
    int err;
  };
  // A missing directory and a pattern without a match give the same ENOENT, but a plain file used
  // as a directory gives ENOTDIR. "sub\" leaves an empty pattern, which matches nothing.
  const Case cases[] = {
      {"nothing-like-it", ENOENT},
      {"missing\\*", ENOENT},
      {"s*b\\f", ENOENT},  // wildcards in the directory part are plain text
      {"f\\*", ENOTDIR},
      {"sub\\", ENOENT},
      {"", ENOENT},
      {"sub\\" + std::string(PATH_MAX, 'x'), ENAMETOOLONG},
  };
  for (const Case& c : cases) {
    // The last path is longer than PATH_MAX, so the trace shows only its start.
    SCOPED_TRACE(c.path.substr(0, 40));
    ffblk f;
    // Clearing errno keeps a value left by the previous row from passing for this one.
    errno = 0;
    EXPECT_EQ(prfmod::dos::findfirst(c.path.c_str(), &f, 0x37), -1);
    EXPECT_EQ(errno, c.err);
  }
  // A search that has run out stays out.
  ffblk f;
  ASSERT_EQ(prfmod::dos::findfirst("f", &f, 0), 0);
  EXPECT_EQ(prfmod::dos::findnext(&f), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(prfmod::dos::findnext(&f), -1);
  // The failed steps leave the last name found in the record.
  EXPECT_STREQ(f.ff_name, "f");
}

TEST(FindFirst, DescribesTheEntry) {
  ScratchDir scratch;
  // 70000 does not fit in 16 bits, and 3 << 30 is 3221225472, above INT32_MAX.
  testing_support::make_entries(scratch.path(), {{"Big.Dat", Kind::kFile, 0644, 70000},
                                                 {"huge", Kind::kFile, 0644, off_t{3} << 30},
                                                 {"sub", Kind::kDir, 0755}});
  std::tm when{};
  when.tm_year = 2001 - 1900;
  // Months count from zero in std::tm, so 1 is February, which the packed date below holds as 2.
  when.tm_mon = 1;
  when.tm_mday = 3;
  when.tm_hour = 4;
  when.tm_min = 5;
  when.tm_sec = 7;
  // A negative value lets mktime work out whether daylight saving applies.
  when.tm_isdst = -1;
  const timespec times[2] = {{std::mktime(&when), 0}, {std::mktime(&when), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, scratch.file("Big.Dat").c_str(), times, 0), 0);

  ffblk f;
  ASSERT_EQ(prfmod::dos::findfirst(scratch.file("big.dat").c_str(), &f, 0), 0);
  EXPECT_STREQ(f.ff_name, "Big.Dat");
  EXPECT_EQ(f.ff_fsize, 70000);
  // Seconds are kept in units of two, so 7 becomes 3 and the odd second is lost.
  EXPECT_EQ(f.ff_ftime, 4 << 11 | 5 << 5 | 3);
  EXPECT_EQ(f.ff_fdate, (2001 - 1980) << 9 | 2 << 5 | 3);

  ASSERT_EQ(prfmod::dos::findfirst(scratch.file("huge").c_str(), &f, 0), 0);
  // A size too large for the field is held at the maximum instead of wrapping to a negative
  // number.
  EXPECT_EQ(f.ff_fsize, INT32_MAX);
  ASSERT_EQ(prfmod::dos::findfirst(scratch.file("sub").c_str(), &f, 0x10), 0);
  EXPECT_EQ(f.ff_fsize, 0);
}

TEST(PackDosTime, PacksLocalTimeAndClampsToTheDosRange) {
  struct Case {
    int year, month, day, hour, minute, second;
    uint16_t ftime, fdate;
  };
  // The date packs years since 1980 above bit 9, then month and day, so 1 January 1980 is 1 << 5 |
  // 1 = 0x0021. Seven bits of year end at 127, which is 2107. Anything earlier or later is moved
  // to the first or last moment of that range, date and time together: the end of 1979 becomes
  // midnight on 1 January 1980, not 23:59 on that day.
  const Case cases[] = {
      {1980, 1, 1, 0, 0, 0, 0x0000, 0x0021},
      {1980, 1, 1, 0, 0, 1, 0x0000, 0x0021},
      {1999, 12, 31, 23, 59, 59, 23 << 11 | 59 << 5 | 29, 19 << 9 | 12 << 5 | 31},
      {2024, 2, 29, 12, 30, 44, 12 << 11 | 30 << 5 | 22, 44 << 9 | 2 << 5 | 29},
      {2107, 12, 31, 23, 59, 58, 0xBF7D, 0xFF9F},
      {1979, 12, 31, 23, 59, 59, 0x0000, 0x0021},
      {1970, 1, 2, 0, 0, 0, 0x0000, 0x0021},
      {2108, 1, 1, 0, 0, 0, 0xBF7D, 0xFF9F},
      {2500, 6, 1, 0, 0, 0, 0xBF7D, 0xFF9F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":"
                                    << c.minute << ":" << c.second);
    std::tm when{};
    when.tm_year = c.year - 1900;
    when.tm_mon = c.month - 1;
    when.tm_mday = c.day;
    when.tm_hour = c.hour;
    when.tm_min = c.minute;
    when.tm_sec = c.second;
    when.tm_isdst = -1;
    // No row expects 1, so an output that is left unwritten fails.
    uint16_t ftime = 1, fdate = 1;
    prfmod::dos::pack_dos_time(std::mktime(&when), &ftime, &fdate);
    EXPECT_EQ(ftime, c.ftime);
    EXPECT_EQ(fdate, c.fdate);
  }
}

TEST(FindNext, SearchesInDifferentRecordsAreIndependent) {
  ScratchDir scratch;
  std::vector<Entry> entries;
  std::vector<std::string> names;
  // All names are in place before any c_str() is taken, because growing the vector moves its
  // strings and can invalidate pointers into them.
  for (int i = 0; i < 40; ++i) names.push_back("f" + std::to_string(i) + (i % 2 ? ".odd" : ".even"));
  for (const std::string& n : names) entries.push_back({n.c_str(), Kind::kFile});
  testing_support::make_entries(scratch.path(), entries);
  const std::string patterns[] = {"*.odd", "*.even", "*", "f1*"};

  // Each pattern in many records at once, advanced round-robin, one step each.
  struct Search {
    ffblk f;
    int result;
    std::vector<std::string> names;
  };
  // Twelve records give three searches for each of the four patterns, so identical searches run
  // side by side as well.
  std::vector<Search> searches(12);
  for (std::size_t i = 0; i < searches.size(); ++i) {
    const std::string path = scratch.path() + "/" + patterns[i % 4];
    searches[i].result = prfmod::dos::findfirst(path.c_str(), &searches[i].f, 0);
  }
  for (bool more = true; more;) {
    more = false;
    for (Search& s : searches) {
      if (s.result != 0) continue;
      // The name is copied out before findnext overwrites the record.
      s.names.push_back(s.f.ff_name);
      s.result = prfmod::dos::findnext(&s.f);
      // The outer loop ends after a full round in which no search was still live.
      more = true;
    }
  }
  for (std::size_t i = 0; i < searches.size(); ++i) {
    SCOPED_TRACE(i);
    // The same search run alone is the reference, so any state shared between records would show
    // as a missing, repeated or misplaced name.
    EXPECT_EQ(searches[i].names, found(scratch.path() + "/" + patterns[i % 4], 0));
  }
  // Index 2 holds the "*" search. Its count is checked against the 40 files, so the comparison
  // above cannot pass on two lists that are short in the same way.
  EXPECT_EQ(searches[2].names.size(), names.size());
}

TEST(FindNext, ReadsALongDirectoryWhole) {
  ScratchDir scratch;
  std::vector<std::string> names;
  // The leading number keeps names unique when their padding has the same length. The padding
  // alone adds up to 254250 bytes, and the varying lengths make entries of many sizes. The longest
  // name has 4 + 219 = 223 characters, within the usual 255-byte limit.
  for (int i = 0; i < 1500; ++i) names.push_back(std::to_string(i) + std::string(120 + i % 100, 'n'));
  std::vector<Entry> entries;
  for (const std::string& n : names) entries.push_back({n.c_str(), Kind::kFile});
  testing_support::make_entries(scratch.path(), entries);
  const std::vector<std::string> order = testing_support::readdir_order(scratch.path());
  // Mask 0x10 lets "." and ".." through, which the host listing has too.
  EXPECT_EQ(found(scratch.path() + "/*", 0x10), order);
  // One call reads far into the directory to find the one entry that matches.
  EXPECT_EQ(found(scratch.path() + "/" + order.back(), 0x10), std::vector<std::string>{order.back()});
}

TEST(FindNext, AbandonedSearchesLeaveNothingOpen) {
  ScratchDir scratch;
  testing_support::make_entries(scratch.path(), {{"a", Kind::kFile}, {"b", Kind::kFile}, {"c", Kind::kFile}});
  const int before = testing_support::open_descriptors();
  const std::string path = scratch.path() + "/*";
  for (int i = 0; i < 3000; ++i) {
    ffblk f;
    ASSERT_EQ(prfmod::dos::findfirst(path.c_str(), &f, 0x37), 0);
    // Searches are dropped after zero to three further steps. With three files plus "." and "..",
    // even the longest run has an entry left to find.
    for (int step = 0; step < i % 4; ++step) ASSERT_EQ(prfmod::dos::findnext(&f), 0);
  }
  // One descriptor kept per dropped search would raise the count by 3000.
  EXPECT_EQ(testing_support::open_descriptors(), before);
}

// A host call of the search fails: the search fails with its errno and
// leaves no descriptor open.
class FindFault : public testing::Test {
 protected:
  // The replaced host calls are shared by the whole process. Resetting them here also covers a
  // test that an ASSERT ends early.
  void TearDown() override { prfmod::dos::reset_sys(); }
};

TEST_F(FindFault, AFailedHostCallFailsTheSearch) {
  ScratchDir scratch;
  testing_support::make_entries(scratch.path(), {{"a", Kind::kFile}, {"b", Kind::kFile}});
  const std::string path = scratch.path() + "/?";
  struct Case {
    const char* what;
    void (*inject)(prfmod::dos::SysCalls&);
    int err;
  };
  // Each replacement uses the comma operator to set errno and then yield the failing result.
  // Lambdas without captures convert to the plain function pointers that the table holds.
  const Case cases[] = {
      {"open",
       [](prfmod::dos::SysCalls& s) { s.open = [](const char*, int, mode_t) { return errno = EMFILE, -1; }; },
       EMFILE},
      {"lseek",
       [](prfmod::dos::SysCalls& s) { s.lseek = [](int, off_t, int) { return errno = EINVAL, off_t{-1}; }; },
       EINVAL},
      {"getdents64",
       [](prfmod::dos::SysCalls& s) {
         s.getdents64 = [](int, void*, size_t) { return errno = EIO, ssize_t{-1}; };
       },
       EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = testing_support::open_descriptors();
    ffblk f;
    // The search starts with the real calls, so the fault first strikes in findnext and then in a
    // fresh findfirst.
    ASSERT_EQ(prfmod::dos::findfirst(path.c_str(), &f, 0), 0);
    c.inject(prfmod::dos::sys());
    errno = 0;
    // This must fail even when only open is replaced: a step opens the directory again instead of
    // keeping a descriptor in the record between calls.
    EXPECT_EQ(prfmod::dos::findnext(&f), -1);
    EXPECT_EQ(errno, c.err);
    errno = 0;
    EXPECT_EQ(prfmod::dos::findfirst(path.c_str(), &f, 0), -1);
    EXPECT_EQ(errno, c.err);
    // The next row needs working calls for its first findfirst.
    prfmod::dos::reset_sys();
    EXPECT_EQ(testing_support::open_descriptors(), before);
  }
}

TEST_F(FindFault, OffersMoreRoomWhenAnEntryDoesNotFit) {
  ScratchDir scratch;
  testing_support::make_entries(scratch.path(), {{"a", Kind::kFile}, {"b", Kind::kFile}});
  // As the host answers when the next entry is longer than the room offered.
  prfmod::dos::sys().getdents64 = [](int fd, void* buf, size_t count) {
    // Any request under 8192 bytes is refused, so the search succeeds only if it takes EINVAL as a
    // cue to retry with a larger buffer. From 8192 on, the real call answers.
    return count < 8192 ? (errno = EINVAL, ssize_t{-1}) : ::getdents64(fd, buf, count);
  };
  // Comparing with the whole listing also shows that the refused attempts skip no entry and repeat
  // none.
  EXPECT_EQ(found(scratch.path() + "/*", 0x10), testing_support::readdir_order(scratch.path()));
}

}  // namespace
