// FileExists, FileSize and the exact-attribute search on Windows, where the
// attribute byte is the file's own.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "prfmod/filesys.h"
#include "support/scratch.h"
#include "win/support.h"

namespace {

using testing_support::make_directory;
using testing_support::ScratchDir;
using testing_support::write_file;
using testing_support::win::attributes;
using testing_support::win::set_attributes;
using testing_support::win::wide;

// Builds a directory of files and subdirectories with known Windows attributes and checks three
// lookups against it: an existence probe, a size probe and a search by exact attribute value. The
// fixture makes the entries afresh for each test from one table and records the attributes read
// back from disk. The search test derives its expectations from that record and from an
// independent directory listing, so both have to describe the same directory.
struct Made {
  const char* name;
  bool dir;
  DWORD attributes;
};

// The wildcard cases below depend on these names: a second ordinary file beginning with "pl" would
// turn the "pl*.*" result from -1 to 0.
const Made kMade[] = {
    {"plain.txt", false, FILE_ATTRIBUTE_NORMAL},
    {"report.txt", false, FILE_ATTRIBUTE_ARCHIVE},
    {"readonly.txt", false, FILE_ATTRIBUTE_READONLY},
    {"roarch.txt", false, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE},
    {"hidden.txt", false, FILE_ATTRIBUTE_HIDDEN},
    {"hidarch.txt", false, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
    {"system.sys", false, FILE_ATTRIBUTE_SYSTEM},
    {".dot", false, FILE_ATTRIBUTE_ARCHIVE},
    {"sub", true, FILE_ATTRIBUTE_NORMAL},
    {"rosub", true, FILE_ATTRIBUTE_READONLY},
    {"hsub", true, FILE_ATTRIBUTE_HIDDEN},
};

class WinProbes : public testing::Test {
 protected:
  void SetUp() override {
    // A directory of its own, so that "*" meets only the table's entries besides "." and "..".
    dir_ = scratch_.file("d");
    make_directory(dir_);
    for (const Made& m : kMade) {
      const std::string path = dir_ + "\\" + m.name;
      if (m.dir) {
        make_directory(path);
      } else {
        // The length of the name picks the size: "report.txt" has 10 characters and gets the 4
        // bytes of "even", which the FileSize test expects.
        write_file(path, std::string(m.name).size() % 2 ? "odd" : "even");
      }
      // Set only after the content is written, because a read-only file cannot be opened for
      // writing.
      set_attributes(path, m.attributes);
      // The attribute byte the search should give: the entry's own, read
      // back, since Wine, unlike Windows, keeps the archive bit on every
      // file.
      attrib_[m.name] = static_cast<int>(attributes(path));
    }
  }

  // The names in the directory's own order, as FindFirstFileW lists them.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(wide(dir_ + "\\*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
      // One UTF-16 unit takes at most three bytes in UTF-8, so the longest cFileName fits with its
      // terminator.
      char name[MAX_PATH * 3];
      WideCharToMultiByte(CP_UTF8, 0, data.cFileName, -1, name, sizeof name, nullptr, nullptr);
      names.push_back(name);
    } while (FindNextFileW(h, &data));
    FindClose(h);
    return names;
  }

  ScratchDir scratch_;
  std::string dir_;
  std::map<std::string, int> attrib_;
};

TEST_F(WinProbes, FileExistsOnOneOrdinaryFileOnly) {
  const struct {
    const char* name;
    int want;
  } cases[] = {
      {"plain.txt", -1},  {"PLAIN.TXT", -1}, {"readonly.txt", -1}, {"roarch.txt", -1},
      {".dot", -1},       {"hidden.txt", 0}, {"system.sys", 0},    {"sub", 0},
      {"missing.txt", 0}, {"pl*.*", -1},     {"r*.txt", 0},  // report, readonly, roarch
      {"*", 0},           {"h*", 0},                         // hidden ones only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileExists((dir_ + "\\" + c.name).c_str()), c.want);
  }
}

TEST_F(WinProbes, FileSizeUnlessNamedExactlyAsTheDirectoryHoldsIt) {
  // The bare and "./" names below resolve against the current directory.
  ASSERT_TRUE(SetCurrentDirectoryW(wide(dir_).c_str()));
  const struct {
    std::string name;
    int32_t want;
  } cases[] = {
      {"report.txt", 0}, {"REPORT.TXT", 4},          {".\\report.txt", 4}, {"./report.txt", 4},
      {"rep*.txt", 4},   {dir_ + "\\report.txt", 4}, {"missing", 0},       {"sub", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileSize(c.name.c_str()), c.want);
  }
  // Windows does not remove a directory that is a process's current one, so step out of dir_.
  SetCurrentDirectoryW(wide(scratch_.path()).c_str());
}

TEST_F(WinProbes, ExactFindYieldsExactlyTheAttributeInDirectoryOrder) {
  ffblk f;
  // For these the search must yield nothing. The low byte of 0x110 is 0x10, so comparing that byte
  // alone would wrongly yield directories.
  std::set<int> attrs = {0x08, 0x80, 0xFF, 0x110};  // held by nothing
  for (const auto& a : attrib_) attrs.insert(a.second);
  // Read-only, hidden, system, archive and directory bits, in six
  // combinations at least (Wine keeps no read-only directory).
  EXPECT_GE(attrs.size(), 4u + 6u) << "the directory holds too few kinds of entry";
  for (int attr : attrs) {
    SCOPED_TRACE(attr);
    std::set<std::string> holding;
    for (const auto& a : attrib_) {
      if (a.second == attr) holding.insert(a.first);
    }
    std::vector<std::string> want;
    std::vector<std::string> all = listing();
    for (const std::string& n : all) {
      // attrib_ has no "." or "..", so they are added for the plain directory value. Walking the
      // listing keeps its order, which the final comparison checks too.
      if (holding.count(n) || (attr == 0x10 && (n == "." || n == ".."))) want.push_back(n);
    }
    std::vector<std::string> got;
    for (int r = exactfindfirst((dir_ + "\\*.*").c_str(), &f, attr); r == 0; r = exactfindnext(&f)) {
      EXPECT_EQ(f.ff_attrib, attr) << f.ff_name;
      got.push_back(f.ff_name);
      ASSERT_LE(got.size(), all.size()) << "the search does not end";
    }
    EXPECT_EQ(got, want);
  }
}

}  // namespace
