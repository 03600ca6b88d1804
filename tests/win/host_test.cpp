// The Windows host layer: native paths, UTF-8 names, real attributes and
// the directory search over FindFirstFileW; and the public headers in a
// program that includes windows.h before them.
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "host/attrib.h"
#include "prfmod/filesys.h"
#include "prfmod/profile.h"
#include "prfmod/status.h"
#include "support/scratch.h"
#include "text/search.h"
#include "text/textfile.h"
#include "win/support.h"

namespace {

using testing_support::make_directory;
using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;
using testing_support::win::attributes;
using testing_support::win::set_attributes;
using testing_support::win::wide;

const char kName[] =
    "\xC3\x9C"
    "bersicht-\xE6\x97\xA5\xE6\x9C\xAC.ini";  // Übersicht-日本.ini

TEST(WinPaths, BothSeparatorsDrivesAndUtf8Names) {
  ScratchDir dir;
  make_directory(dir.file("sub"));
  const std::string profile = dir.path() + "\\sub\\" + kName;
  write_file(profile, "[s]\r\nk=1\r\n");
  std::string forward = profile;
  for (char& c : forward) {
    if (c == '\\') c = '/';
  }
  char value[16];
  for (const std::string& path : {profile, forward}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(WinINI_GetProfileString("s", "k", "", value, sizeof value, path.c_str()), 1);
  }
  EXPECT_EQ(WinINI_WriteProfileString("s", "k", "2", forward.c_str()), 1);
  EXPECT_EQ(read_file(profile), "[s]\r\nk=2\r\n");
  EXPECT_EQ(testing_support::entries_of(dir.file("sub")), std::vector<std::string>{kName});

  // A drive-relative name: the current directory of that drive.
  const std::string drive = dir.path().substr(0, 2);
  ASSERT_EQ(drive[1], ':');
  ASSERT_TRUE(SetCurrentDirectoryW(wide(dir.file("sub")).c_str()));
  EXPECT_EQ(WinINI_GetProfileString("s", "k", "", value, sizeof value, (drive + kName).c_str()), 1);
  EXPECT_STREQ(value, "2");
}

TEST(WinPaths, RefusesWhatNamesNoFile) {
  ScratchDir dir;
  make_directory(dir.file("d"));
  const std::string bad_utf8 = dir.file("\xFF.ini");
  const std::vector<std::string> before = dir.entries();
  prfmod::dos::TextReader in;
  for (const std::string& path : {std::string("NUL"), std::string("CON"), std::string("\\\\.\\NUL"),
                                  dir.file("d"), bad_utf8, std::string()}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(in.open(path.c_str()));
    EXPECT_EQ(WinINI_WriteProfileString("s", "k", "1", path.c_str()), 0);
  }
  EXPECT_EQ(dir.entries(), before);
}

// The attributes a search reports are the entries' own.
TEST(WinAttributes, AreTheEntriesOwn) {
  // The mask that lets the search yield every entry.
  constexpr int kEvery = prfmod::dos::kHidden | prfmod::dos::kSystem | prfmod::dos::kDirectory;
  ScratchDir dir;
  make_directory(dir.file("d"));
  write_file(dir.file("f"), "x");
  for (DWORD set : {DWORD{FILE_ATTRIBUTE_NORMAL}, DWORD{FILE_ATTRIBUTE_ARCHIVE},
                    DWORD{FILE_ATTRIBUTE_READONLY}, DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
                    DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE}}) {
    SCOPED_TRACE(set);
    set_attributes(dir.file("f"), set);
    // Wine, unlike Windows, keeps the archive bit on every file: the file's
    // own attributes are read back, and all but that bit must be as set.
    const DWORD real = attributes(dir.file("f"));
    EXPECT_EQ(real & ~DWORD{FILE_ATTRIBUTE_ARCHIVE},
              set & ~DWORD{FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL});
    ffblk f;
    ASSERT_EQ(prfmod::dos::findfirst(dir.file("f").c_str(), &f, kEvery), 0);
    EXPECT_EQ(f.ff_attrib, static_cast<int>(real));
  }
  ffblk f;
  ASSERT_EQ(prfmod::dos::findfirst(dir.file("d").c_str(), &f, kEvery), 0);
  EXPECT_EQ(f.ff_attrib, prfmod::dos::kDirectory);
  errno = 0;
  EXPECT_EQ(prfmod::dos::findfirst(dir.file("missing").c_str(), &f, kEvery), -1);
  EXPECT_EQ(errno, ENOENT);
}

// Every name that the search yields for `pattern` with `mask`, in order.
std::vector<std::string> found(const std::string& pattern, int mask) {
  std::vector<std::string> names;
  ffblk f;
  for (int rc = prfmod::dos::findfirst(pattern.c_str(), &f, mask); rc == 0; rc = prfmod::dos::findnext(&f)) {
    names.push_back(f.ff_name);
  }
  return names;
}

std::set<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

TEST(WinFind, MatchesByTheRuleAndTheMask) {
  ScratchDir dir;
  for (const char* name : {"a.ini", "B.INI", "c.txt", "noext", ".dot", kName}) {
    write_file(dir.file(name), "x");
    set_attributes(dir.file(name), FILE_ATTRIBUTE_ARCHIVE);
  }
  make_directory(dir.file("sub.ini"));
  write_file(dir.file("h.ini"), "x");
  set_attributes(dir.file("h.ini"), FILE_ATTRIBUTE_HIDDEN);
  write_file(dir.file("s.ini"), "x");
  set_attributes(dir.file("s.ini"), FILE_ATTRIBUTE_SYSTEM);

  const struct {
    const char* pattern;
    int mask;
    std::set<std::string> names;
  } cases[] = {
      {"*.ini", 0, {"a.ini", "B.INI", kName}},
      {"*.INI", prfmod::dos::kHidden, {"a.ini", "B.INI", "h.ini", kName}},
      {"*.ini",
       prfmod::dos::kSystem | prfmod::dos::kDirectory,
       {"a.ini", "B.INI", "s.ini", "sub.ini", kName}},
      {"?.ini", 0, {"a.ini", "B.INI"}},
      // A name that begins with a dot is not hidden on Windows.
      {"*.*", 0, {"a.ini", "B.INI", "c.txt", "noext", ".dot", kName}},
      {"noext.*", 0, {"noext"}},
      {"\xC3\x9C"
       "*",
       0,
       {kName}},
      {"\xC3\xBC"
       "*",
       0,
       {}},  // only ASCII letters match either case
      {"*",
       prfmod::dos::kDirectory,
       {".", "..", "a.ini", "B.INI", "c.txt", "noext", ".dot", "sub.ini", kName}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    for (const char* sep : {"\\", "/"}) {
      EXPECT_EQ(as_set(found(dir.path() + sep + c.pattern, c.mask)), c.names);
    }
  }
}

TEST(WinFind, DescribesTheEntry) {
  ScratchDir dir;
  write_file(dir.file("f.ini"), std::string(1234, 'x'));
  set_attributes(dir.file("f.ini"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  // 2001-02-03 04:05:06 local time.
  SYSTEMTIME st = {2001, 2, 0, 3, 4, 5, 6, 0};
  FILETIME local, utc;
  ASSERT_TRUE(SystemTimeToFileTime(&st, &local));
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
  HANDLE h = CreateFileW(wide(dir.file("f.ini")).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &utc));
  CloseHandle(h);

  ffblk f;
  ASSERT_EQ(prfmod::dos::findfirst(dir.file("F.INI").c_str(), &f, 0), 0);
  EXPECT_STREQ(f.ff_name, "f.ini");
  EXPECT_EQ(f.ff_attrib, prfmod::dos::kReadOnly | prfmod::dos::kArchive);
  EXPECT_EQ(f.ff_fsize, 1234);
  EXPECT_EQ(f.ff_fdate, (2001 - 1980) << 9 | 2 << 5 | 3);
  EXPECT_EQ(f.ff_ftime, 4 << 11 | 5 << 5 | 6 / 2);
  errno = 0;
  EXPECT_EQ(prfmod::dos::findnext(&f), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_STREQ(f.ff_name, "f.ini") << "the last entry found stays";
}

TEST(WinFind, FailsCleanly) {
  ScratchDir dir;
  ffblk f;
  const struct {
    std::string path;
    int err;
  } cases[] = {
      {dir.file("missing"), ENOENT},
      {dir.file("nodir/*"), ENOENT},
      {dir.path() + "\\", ENOENT},
      {"", ENOENT},
      {std::string(5000, 'a'), ENAMETOOLONG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 80));
    errno = 0;
    EXPECT_EQ(prfmod::dos::findfirst(c.path.c_str(), &f, 0xFF), -1);
    EXPECT_EQ(errno, c.err);
  }
  ffblk zero = {};
  EXPECT_EQ(prfmod::dos::findnext(&zero), -1);
}

// An abandoned search holds nothing open: the directory can go at once.
TEST(WinFind, AbandonedSearchKeepsNothingOpen) {
  ScratchDir dir;
  make_directory(dir.file("d"));
  write_file(dir.file("d/a"), "x");
  write_file(dir.file("d/b"), "x");
  ffblk f;
  ASSERT_EQ(prfmod::dos::findfirst(dir.file("d/*").c_str(), &f, 0), 0);
  ASSERT_TRUE(DeleteFileW(wide(dir.file("d/a")).c_str()));
  ASSERT_TRUE(DeleteFileW(wide(dir.file("d/b")).c_str()));
  EXPECT_TRUE(RemoveDirectoryW(wide(dir.file("d")).c_str()));
}

// windows.h, included above before prfmod's headers as many programs do,
// defines `near` as an empty macro. The status's field of that name must
// still be there, where the library puts it; a program that reads it takes
// the macro away around the read.
#pragma push_macro("near")
#undef near
const char* near_of(const prfmod_status& st) { return st.near; }
#pragma pop_macro("near")

TEST(WinStatus, KeepsItsNearFieldAfterWindowsH) {
  ScratchDir dir;
  const std::string profile = dir.file("p.ini");
  write_file(profile, "[s]\r\nmemory_limit = 128M\r\n");
  const prfmod_text_fn ignore = [](void*, const char*, std::size_t) { return 0; };
  EXPECT_EQ(prfmod_read(nullptr, "s", "memory_limit", profile.c_str(), 0, ignore, nullptr), 0);
  prfmod_status st;
  prfmod_last_status(&st);
  EXPECT_EQ(st.code, PRFMOD_NO_KEY) << prfmod_code_name(st.code);
  ASSERT_NE(near_of(st), nullptr);
  EXPECT_STREQ(near_of(st), "memory_limit ");
}

}  // namespace
