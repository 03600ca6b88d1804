// FileExists, FileSize and the exact-attribute search over real directories.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "prfmod/filesys.h"
#include "support/dirtree.h"
#include "support/scratch.h"

namespace {

using testing_support::Entry;
using testing_support::Kind;
using testing_support::ScratchDir;

TEST(FileExists, OneOrdinaryFileOnly) {
  ScratchDir scratch;
  testing_support::make_entries(scratch.path(), {
                                                    {"report.txt", Kind::kFile, 0644, 10},
                                                    {"readonly.txt", Kind::kFile, 0444},
                                                    {"run.sh", Kind::kFile, 0755},
                                                    {".hidden", Kind::kFile, 0644},
                                                    {"pipe", Kind::kFifo},
                                                    {"sub", Kind::kDir, 0755},
                                                    {"sub.dat", Kind::kFile, 0644},
                                                });
  struct Case {
    const char* name;
    int want;
  };
  // The answer is -1 when exactly one ordinary file matches, and 0 both for no match and for
  // several, so a 0 alone does not mean the name is free. Case is ignored, as REPORT.TXT finds
  // report.txt. "rep*.*" skips readonly.txt because that name starts with "rea".
  const Case cases[] = {
      {"report.txt", -1}, {"REPORT.TXT", -1}, {"readonly.txt", -1}, {"run.sh", -1}, {"missing.txt", 0},
      {"sub", 0},         {".hidden", 0},     {"pipe", 0},          {"rep*.*", -1},  // one file
      {"re*.txt", 0},  // report.txt and readonly.txt
      {"*", 0},        // many
      {"sub*", -1},    // sub.dat; the directory does not count
      {".h*", 0},      // hidden only
      {"nothing*", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileExists((scratch.path() + "\\" + c.name).c_str()), c.want);
  }
}

TEST(Probes, LeaveTheErrnoOfTheFailedSearch) {
  ScratchDir scratch;
  testing_support::make_entries(scratch.path(), {{"f", Kind::kFile}});
  // Clearing errno first keeps a value left by an earlier call from satisfying the check. Here f
  // is an ordinary file used as a folder, hence ENOTDIR; below, the folder does not exist at all,
  // hence ENOENT.
  errno = 0;
  EXPECT_EQ(FileExists((scratch.path() + "/f/g").c_str()), 0);
  EXPECT_EQ(errno, ENOTDIR);
  errno = 0;
  EXPECT_EQ(FileSize((scratch.path() + "/missing/g").c_str()), 0);
  EXPECT_EQ(errno, ENOENT);
}

TEST(FileSize, SizeUnlessNamedExactlyAsTheDirectoryHoldsIt) {
  ScratchDir scratch;
  // 70000 does not fit in 16 bits: a size cut to that width would come back as 4464.
  testing_support::make_entries(scratch.path(), {
                                                    {"REPORT.TXT", Kind::kFile, 0644, 70000},
                                                    {"EMPTY.TXT", Kind::kFile, 0644, 0},
                                                    {"SUB", Kind::kDir, 0755},
                                                });
  // The bare names in the table are relative, so they resolve only while the scratch directory is
  // the current one.
  testing_support::InDirectory here(scratch.path());
  struct Case {
    std::string name;
    int32_t want;
  };
  // Only the argument that equals the stored name byte for byte gives 0 for a file with content.
  // Another case, a leading path or a wildcard that reaches the same file gives its size. An empty
  // file, a missing one and a directory give 0 as well, so 0 has several meanings.
  const Case cases[] = {
      {"REPORT.TXT", 0},
      {"report.txt", 70000},
      {"Report.Txt", 70000},
      {".\\REPORT.TXT", 70000},
      {"./REPORT.TXT", 70000},
      {scratch.path() + "\\REPORT.TXT", 70000},
      {"REP*.TXT", 70000},
      {"REPORT.TX?", 70000},
      {"EMPTY.TXT", 0},
      {"empty.txt", 0},
      {"MISSING.TXT", 0},
      {"SUB", 0},
      {"sub", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileSize(c.name.c_str()), c.want);
  }
}

// Each test gets a fresh directory filled from made_, and the same table supplies the expected
// answers through holding(), so the entries on disk and the expectations cannot drift apart.
class ExactFind : public testing::Test {
 protected:
  // Every entry with the attribute byte it should have. The directory itself
  // and its parent ("." and "..") are writable directories: 0x10.
  struct Made {
    Entry entry;
    int attrib;
  };

  void SetUp() override {
    dir_ = scratch_.file("d");
    // The directory must exist before entries are made in it. A failed assertion here also keeps
    // the test body from running.
    ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
    std::vector<Entry> entries;
    for (const Made& m : made_) entries.push_back(m.entry);
    testing_support::make_entries(dir_, entries);
  }

  // The names holding exactly `attr`, in the directory's own order.
  std::vector<std::string> holding(int attr) const {
    std::set<std::string> names;
    // The search reports these two as well, but they are not in made_ because the system creates
    // them.
    if (attr == 0x10) names = {".", ".."};
    for (const Made& m : made_) {
      if (m.attrib == attr) names.insert(m.entry.name);
    }
    std::vector<std::string> ordered;
    // The order of a directory is up to the file system, so the expected list is taken from a real
    // walk and filtered, not sorted.
    for (const std::string& n : testing_support::readdir_order(dir_)) {
      if (names.count(n)) ordered.push_back(n);
    }
    return ordered;
  }

  ScratchDir scratch_;
  std::string dir_;
  // The attributes add up: .hidarch has a leading dot (0x02) and owner execute permission (0x20),
  // giving 0x22; roarch lacks write permission (0x01) and is executable, giving 0x21. A
  // directory's execute permission adds nothing, so sub is plain 0x10. A new entry needs its
  // attribute worked out the same way.
  const std::vector<Made> made_ = {
      {{"a.txt", Kind::kFile, 0644}, 0x00},    {{"b.txt", Kind::kFile, 0600}, 0x00},
      {{"c", Kind::kFile, 0640}, 0x00},        {{"arch.sh", Kind::kFile, 0755}, 0x20},
      {{"arch2.sh", Kind::kFile, 0700}, 0x20}, {{"roarch", Kind::kFile, 0555}, 0x21},
      {{"ro.txt", Kind::kFile, 0444}, 0x01},   {{"sub", Kind::kDir, 0755}, 0x10},
      {{"sub2", Kind::kDir, 0700}, 0x10},      {{"rosub", Kind::kDir, 0555}, 0x11},
      {{".hsub", Kind::kDir, 0755}, 0x12},     {{".hid", Kind::kFile, 0644}, 0x02},
      {{".hid2", Kind::kFile, 0600}, 0x02},    {{".hidarch", Kind::kFile, 0744}, 0x22},
      {{"pipe", Kind::kFifo, 0644}, 0x04},
  };
};

TEST_F(ExactFind, YieldsExactlyTheAttributeInDirectoryOrder) {
  ffblk f;  // one record for every search: each start forgets the last
  // Values that no entry holds, such as 0x30 and 0xFF, must find nothing, which shows that the
  // attribute is compared whole and not used as a mask. 0x110 and 0x120 must also find nothing,
  // although their low bytes are 0x10 and 0x20.
  for (int attr : {0x00, 0x20, 0x21, 0x01, 0x10, 0x11, 0x12, 0x02, 0x22, 0x04, 0x08, 0x30, 0x80, 0x90, 0xA0,
                   0xFF, 0x110, 0x120}) {
    SCOPED_TRACE(attr);
    std::vector<std::string> got;
    for (int r = exactfindfirst((dir_ + "\\*.*").c_str(), &f, attr); r == 0; r = exactfindnext(&f)) {
      EXPECT_EQ(f.ff_attrib, attr) << f.ff_name;
      got.push_back(f.ff_name);
      // The extra 2 stands for "." and "..". Without this bound a search that never reports its
      // end would hang the test.
      ASSERT_LE(got.size(), made_.size() + 2) << "the search does not end";
    }
    EXPECT_EQ(got, holding(attr));
  }
}

TEST_F(ExactFind, NarrowedByThePattern) {
  ffblk f;
  ASSERT_EQ(exactfindfirst((dir_ + "/*.sh").c_str(), &f, 0x20), 0);
  // The next step overwrites the record, so the first name is copied out. The two names are then
  // compared as a set because either may come first.
  const std::string first = f.ff_name;
  ASSERT_EQ(exactfindnext(&f), 0);
  EXPECT_EQ((std::set<std::string>{first, f.ff_name}), (std::set<std::string>{"arch.sh", "arch2.sh"}));
  EXPECT_EQ(exactfindnext(&f), -1);
  // A finished search stays finished when it is asked again.
  EXPECT_EQ(exactfindnext(&f), -1);

  // Files ending in .txt exist, but their attributes are 0x00 and 0x01, so the pattern alone is
  // not enough for a match.
  EXPECT_EQ(exactfindfirst((dir_ + "/*.txt").c_str(), &f, 0x20), -1);
  EXPECT_EQ(exactfindfirst((dir_ + "/missing/*").c_str(), &f, 0), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
