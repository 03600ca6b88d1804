// The writer's replacement on Windows: what it keeps, how writers take
// turns, and that every failure leaves the profile byte for byte.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <thread>
#include <vector>

#include "host/replace.h"
#include "host/win/calls.h"
#include "prfmod/profile.h"
#include "prfmod/status.h"
#include "support/process.h"
#include "support/scratch.h"
#include "win/support.h"

namespace {

using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;
using testing_support::win::attributes;
using testing_support::win::set_attributes;
using testing_support::win::wide;

const char kBefore[] = "[s]\r\nk=1\r\n";
const char kAfter[] = "[s]\r\nk=2\r\n";

class WinReplace : public testing::Test {
 protected:
  void SetUp() override {
    profile_ = dir_.file("p.ini");
    write_file(profile_, kBefore);
  }
  void TearDown() override { prfmod::dos::reset_win(); }

  int set() { return WinINI_WriteProfileString("s", "k", "2", profile_.c_str()); }

  ScratchDir dir_;
  std::string profile_;
};

TEST_F(WinReplace, KeepsTheAttributes) {
  for (DWORD a : {DWORD{FILE_ATTRIBUTE_NORMAL}, DWORD{FILE_ATTRIBUTE_ARCHIVE}, DWORD{FILE_ATTRIBUTE_HIDDEN},
                  DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
                  DWORD{FILE_ATTRIBUTE_READONLY}, DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN}}) {
    SCOPED_TRACE(a);
    set_attributes(profile_, FILE_ATTRIBUTE_NORMAL);
    write_file(profile_, kBefore);
    set_attributes(profile_, a);
    // Read back: Wine, unlike Windows, keeps the archive bit on every file.
    const DWORD before = attributes(profile_);
    EXPECT_EQ(before & ~DWORD{FILE_ATTRIBUTE_ARCHIVE},
              a & ~DWORD{FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL});
    EXPECT_EQ(set(), 1);
    EXPECT_EQ(read_file(profile_), kAfter);
    EXPECT_EQ(attributes(profile_), before);
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"p.ini"});
  }
}

// The profile's ACL and creation time, which a plain rename would lose.
std::wstring dacl_of(const std::string& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            nullptr, nullptr, &sd) != ERROR_SUCCESS) {
    return L"?";
  }
  LPWSTR text = nullptr;
  std::wstring result = L"?";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                           &text, nullptr)) {
    result = text;
    LocalFree(text);
  }
  LocalFree(sd);
  return result;
}

FILETIME created(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  EXPECT_TRUE(GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data));
  return data.ftCreationTime;
}

TEST_F(WinReplace, KeepsTheAclAndTheCreationTime) {
  // Full control for the owner and read access for everyone, nothing
  // inherited.
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)(A;;FR;;;WD)",
                                                                   SDDL_REVISION_1, &sd, nullptr));
  BOOL present, defaulted;
  PACL dacl;
  ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
  ASSERT_EQ(SetNamedSecurityInfoW(&wide(profile_)[0], SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, dacl, nullptr),
            DWORD{ERROR_SUCCESS});
  LocalFree(sd);
  const std::wstring before = dacl_of(profile_);
  ASSERT_NE(before, L"?");
  const FILETIME born = {0x12345678, 0x01D00000};
  HANDLE h = CreateFileW(wide(profile_).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(SetFileTime(h, &born, nullptr, nullptr));
  CloseHandle(h);
  const FILETIME now = created(profile_);
  const bool keeps_creation =
      now.dwLowDateTime == born.dwLowDateTime && now.dwHighDateTime == born.dwHighDateTime;

  EXPECT_EQ(set(), 1);
  EXPECT_EQ(read_file(profile_), kAfter);
  EXPECT_EQ(dacl_of(profile_), before);
  // Wine's files on Linux have no creation time of their own to set.
  if (!keeps_creation) GTEST_SKIP() << "this file system keeps no creation time";
  const FILETIME after = created(profile_);
  EXPECT_EQ(after.dwLowDateTime, born.dwLowDateTime);
  EXPECT_EQ(after.dwHighDateTime, born.dwHighDateTime);
}

// A stream besides the data would not survive the rename: such a profile is
// left alone. Only where the volume has streams (NTFS; not Wine's).
TEST_F(WinReplace, RefusesAProfileWithOtherStreams) {
  write_file(profile_ + ":extra", "more");
  WIN32_FIND_STREAM_DATA data;
  HANDLE h = FindFirstStreamW(wide(profile_).c_str(), FindStreamInfoStandard, &data, 0);
  bool streams = false;
  if (h != INVALID_HANDLE_VALUE) {
    do {
      streams = streams || std::wstring(data.cStreamName) != L"::$DATA";
    } while (FindNextStreamW(h, &data));
    FindClose(h);
  }
  if (!streams) GTEST_SKIP() << "this volume keeps no streams besides a file's data";
  EXPECT_EQ(set(), 0);
  EXPECT_EQ(read_file(profile_), kBefore);
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"p.ini"});
}

// A change to a profile with a second name would leave that name with the
// old content: refused. A set that changes nothing splits nothing and
// succeeds.
TEST_F(WinReplace, AChangeToAProfileWithTwoNamesIsRefused) {
  ASSERT_TRUE(CreateHardLinkW(wide(dir_.file("q.ini")).c_str(), wide(profile_).c_str(), nullptr));
  EXPECT_EQ(set(), 0);
  EXPECT_EQ(WinINI_WriteProfileString("s", "k", "1", profile_.c_str()), 1);
  EXPECT_EQ(read_file(profile_), kBefore);
  EXPECT_EQ(read_file(dir_.file("q.ini")), kBefore);
  EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"p.ini", "q.ini"}));
}

TEST_F(WinReplace, ReadOnlyProfileStaysReadOnly) {
  set_attributes(profile_, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(set(), 1);
  EXPECT_EQ(WinINI_WriteProfileString("s", nullptr, nullptr, profile_.c_str()), 1);
  EXPECT_EQ(read_file(profile_), "");
  EXPECT_EQ(attributes(profile_), DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE});
}

// Counts the calls that would make a new file or change the profile.
int g_changes;
HANDLE WINAPI count_create(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                           DWORD disposition, DWORD flags, HANDLE templ) {
  if (disposition != OPEN_EXISTING) ++g_changes;
  return CreateFileW(name, access, share, sa, disposition, flags, templ);
}
BOOL WINAPI count_set_information(HANDLE h, FILE_INFO_BY_HANDLE_CLASS what, LPVOID info, DWORD len) {
  ++g_changes;
  return SetFileInformationByHandle(h, what, info, len);
}
BOOL WINAPI count_set_attributes(LPCWSTR name, DWORD attributes) {
  ++g_changes;
  return SetFileAttributesW(name, attributes);
}
BOOL WINAPI count_flush(HANDLE h) {
  ++g_changes;
  return FlushFileBuffers(h);
}

// A set or delete whose new profile would hold the old bytes leaves the
// profile alone: no temporary file, no rename, no change of attributes, the
// same times.
TEST_F(WinReplace, ACallThatChangesNoByteRewritesNothing) {
  std::string big = "[a]\r\n";
  while (big.size() < (300 << 10)) big += "key" + std::to_string(big.size()) + "=some value\r\n";
  big += "[s]\r\nk=1\r\n";
  const struct {
    const char* what;
    std::string profile;
    const char* key;
    const char* value;
    DWORD attributes;
  } cases[] = {
      {"set to the value it has", kBefore, "k", "1", FILE_ATTRIBUTE_ARCHIVE},
      {"set to the value it has, read-only and hidden", kBefore, "k", "1",
       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
      {"set to the value it has, past the first blocks", big, "k", "1", FILE_ATTRIBUTE_ARCHIVE},
      {"delete of a missing key", kBefore, "j", nullptr, FILE_ATTRIBUTE_ARCHIVE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_attributes(profile_, FILE_ATTRIBUTE_NORMAL);
    write_file(profile_, c.profile);
    set_attributes(profile_, c.attributes);
    const DWORD before = attributes(profile_);
    WIN32_FILE_ATTRIBUTE_DATA was = {};
    ASSERT_TRUE(GetFileAttributesExW(wide(profile_).c_str(), GetFileExInfoStandard, &was));
    Sleep(20);  // a rewrite would show in the times
    g_changes = 0;
    prfmod::dos::WinCalls& w = prfmod::dos::win();
    w.CreateFileW = count_create;
    w.SetFileInformationByHandle = count_set_information;
    w.SetFileAttributesW = count_set_attributes;
    w.FlushFileBuffers = count_flush;
    EXPECT_EQ(WinINI_WriteProfileString("s", c.key, c.value, profile_.c_str()), 1);
    prfmod::dos::reset_win();
    EXPECT_EQ(g_changes, 0) << "a new file, a rename, a flush or a change of attributes";
    WIN32_FILE_ATTRIBUTE_DATA now = {};
    ASSERT_TRUE(GetFileAttributesExW(wide(profile_).c_str(), GetFileExInfoStandard, &now));
    EXPECT_EQ(CompareFileTime(&now.ftLastWriteTime, &was.ftLastWriteTime), 0);
    EXPECT_EQ(CompareFileTime(&now.ftCreationTime, &was.ftCreationTime), 0);
    EXPECT_EQ(attributes(profile_), before);
    EXPECT_TRUE(read_file(profile_) == c.profile);
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"p.ini"});
  }
}

// The temporary file, looked at while the new content is written.
std::vector<std::pair<std::string, DWORD>> g_seen;
std::string g_dir;

BOOL WINAPI write_and_look(HANDLE h, LPCVOID buf, DWORD len, LPDWORD put, LPOVERLAPPED ov) {
  g_seen.clear();
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(wide(g_dir + "\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      char name[MAX_PATH * 3];
      WideCharToMultiByte(CP_UTF8, 0, data.cFileName, -1, name, sizeof name, nullptr, nullptr);
      if (name[0] != '.' || (name[1] != '\0' && !(name[1] == '.' && name[2] == '\0'))) {
        g_seen.emplace_back(name, data.dwFileAttributes);
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  return WriteFile(h, buf, len, put, ov);
}

TEST_F(WinReplace, WritesIntoAHiddenFileBeside) {
  g_dir = dir_.path();
  prfmod::dos::win().WriteFile = write_and_look;
  EXPECT_EQ(set(), 1);
  prfmod::dos::reset_win();
  ASSERT_EQ(g_seen.size(), 2u);
  const auto& temp = g_seen[0].first == "p.ini" ? g_seen[1] : g_seen[0];
  EXPECT_EQ(temp.first.rfind(".prfmod-", 0), 0u) << temp.first;
  EXPECT_TRUE(temp.second & FILE_ATTRIBUTE_HIDDEN) << temp.second;
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"p.ini"});
}

// Failing stand-ins for the Windows calls.
BOOL WINAPI fail_write(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) {
  SetLastError(ERROR_DISK_FULL);
  return FALSE;
}
BOOL WINAPI fail_flush(HANDLE) {
  SetLastError(ERROR_IO_DEVICE);
  return FALSE;
}
DWORD WINAPI fail_set_security(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID, PSID, PACL, PACL) {
  return ERROR_ACCESS_DENIED;
}
BOOL WINAPI fail_make_writable(LPCWSTR, DWORD) {
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}
BOOL WINAPI fail_fallback(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPVOID, LPVOID) {
  SetLastError(ERROR_UNABLE_TO_REMOVE_REPLACED);
  return FALSE;
}
// Handle information of one class fails with `g_error`; the atomic rename
// failing with ERROR_INVALID_PARAMETER is a system without it.
FILE_INFO_BY_HANDLE_CLASS g_failing_class;
DWORD g_error;
BOOL WINAPI fail_information(HANDLE h, FILE_INFO_BY_HANDLE_CLASS what, LPVOID info, DWORD len) {
  if (what == g_failing_class) {
    SetLastError(g_error);
    return FALSE;
  }
  return SetFileInformationByHandle(h, what, info, len);
}
void fail_class(prfmod::dos::WinCalls& w, FILE_INFO_BY_HANDLE_CLASS what, DWORD error) {
  g_failing_class = what;
  g_error = error;
  w.SetFileInformationByHandle = fail_information;
}
HANDLE WINAPI fail_reopen(HANDLE, DWORD, DWORD, DWORD) {
  SetLastError(ERROR_TOO_MANY_OPEN_FILES);
  return INVALID_HANDLE_VALUE;
}
HANDLE WINAPI fail_temporary_create(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                                    DWORD disposition, DWORD flags, HANDLE templ) {
  if (disposition == CREATE_NEW) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(name, access, share, sa, disposition, flags, templ);
}

TEST_F(WinReplace, EveryFailureLeavesTheProfileByteForByte) {
  const struct {
    const char* what;
    void (*inject)(prfmod::dos::WinCalls&);
  } cases[] = {
      {"no temporary file", [](prfmod::dos::WinCalls& w) { w.CreateFileW = fail_temporary_create; }},
      {"a full disk", [](prfmod::dos::WinCalls& w) { w.WriteFile = fail_write; }},
      {"the flush", [](prfmod::dos::WinCalls& w) { w.FlushFileBuffers = fail_flush; }},
      {"the ACL", [](prfmod::dos::WinCalls& w) { w.SetSecurityInfo = fail_set_security; }},
      {"the attributes and creation time",
       [](prfmod::dos::WinCalls& w) { fail_class(w, FileBasicInfo, ERROR_ACCESS_DENIED); }},
      {"the rename",
       [](prfmod::dos::WinCalls& w) { fail_class(w, prfmod::dos::kFileRenameInfoEx, ERROR_ACCESS_DENIED); }},
      {"the replacement where there is no atomic rename",
       [](prfmod::dos::WinCalls& w) {
         fail_class(w, prfmod::dos::kFileRenameInfoEx, ERROR_INVALID_PARAMETER);
         w.ReplaceFileW = fail_fallback;
       }},
  };
  for (DWORD a : {DWORD{FILE_ATTRIBUTE_ARCHIVE}, DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", attributes " + std::to_string(a));
      set_attributes(profile_, FILE_ATTRIBUTE_NORMAL);
      write_file(profile_, kBefore);
      set_attributes(profile_, a);
      const DWORD before = attributes(profile_);
      c.inject(prfmod::dos::win());
      EXPECT_EQ(set(), 0);
      prfmod::dos::reset_win();
      EXPECT_EQ(read_file(profile_), kBefore);
      EXPECT_EQ(attributes(profile_), before);
      EXPECT_EQ(dir_.entries(), std::vector<std::string>{"p.ini"});
    }
  }
  // A read-only profile that cannot be made writable.
  set_attributes(profile_, FILE_ATTRIBUTE_READONLY);
  prfmod::dos::win().SetFileAttributesW = fail_make_writable;
  EXPECT_EQ(set(), 0);
  prfmod::dos::reset_win();
  EXPECT_EQ(read_file(profile_), kBefore);
  EXPECT_EQ(attributes(profile_) & FILE_ATTRIBUTE_READONLY, DWORD{FILE_ATTRIBUTE_READONLY});
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"p.ini"});
}

// A transaction's second change of a profile whose whole pending content
// it keeps in a file (mixed line ends) reads the first one's content again
// through a handle of its own; when none can be had (the handle table
// full), that change fails with the Windows error, and nothing is written.
// A small profile kept as edits is all in memory: its second change needs
// no handle at all.
TEST_F(WinReplace, NoHandleForReadingFailsTheChange) {
  const struct {
    const char* name;
    const char* before;
    int second;  // what the second change returns
    DWORD error;
  } kCases[] = {
      {"whole content in a file", "[s]\r\nk=1\n", 0, ERROR_TOO_MANY_OPEN_FILES},
      {"edits in memory", kBefore, 1, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    write_file(profile_, c.before);
    prfmod_txn* txn = prfmod_begin(0);
    ASSERT_NE(txn, nullptr);
    EXPECT_EQ(prfmod_write(txn, "s", "k", "2", profile_.c_str(), 0, nullptr, nullptr), 1);
    prfmod::dos::win().ReOpenFile = fail_reopen;
    EXPECT_EQ(prfmod_write(txn, "s", "k", "3", profile_.c_str(), 0, nullptr, nullptr), c.second);
    prfmod_status st;
    prfmod_last_status(&st);
    EXPECT_EQ(st.host_error, static_cast<int>(c.error));
    prfmod::dos::reset_win();
    prfmod_end(txn);
    EXPECT_EQ(read_file(profile_), c.before);
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"p.ini"});
  }
}

// A clock that runs only when the writer sleeps.
ULONGLONG g_now;
ULONGLONG WINAPI fake_clock() { return g_now; }
void WINAPI fake_sleep(DWORD ms) { g_now += ms; }

// Where there is no atomic rename and ReplaceFileW has moved the old
// profile away but cannot move the new one in, the new content must not be
// lost: it takes the name by a plain move, or else stays in the temporary
// file.
BOOL WINAPI replace_losing_the_name(LPCWSTR replaced, LPCWSTR, LPCWSTR, DWORD, LPVOID, LPVOID) {
  const std::wstring away = std::wstring(replaced) + L".away";
  MoveFileExW(replaced, away.c_str(), 0);
  DeleteFileW(away.c_str());
  SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
  return FALSE;
}

TEST_F(WinReplace, KeepsTheNewContentWhenWindowsDropsTheOld) {
  fail_class(prfmod::dos::win(), prfmod::dos::kFileRenameInfoEx, ERROR_INVALID_PARAMETER);
  prfmod::dos::win().ReplaceFileW = replace_losing_the_name;
  EXPECT_EQ(set(), 0);
  prfmod::dos::reset_win();
  EXPECT_EQ(read_file(profile_), kAfter);
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"p.ini"});

  write_file(profile_, kBefore);
  fail_class(prfmod::dos::win(), prfmod::dos::kFileRenameInfoEx, ERROR_INVALID_PARAMETER);
  prfmod::dos::win().ReplaceFileW = replace_losing_the_name;
  prfmod::dos::win().MoveFileExW = [](LPCWSTR, LPCWSTR, DWORD) -> BOOL WINAPI {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  };
  EXPECT_EQ(set(), 0);
  prfmod::dos::reset_win();
  const std::vector<std::string> left = dir_.entries();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].rfind(".prfmod-", 0), 0u) << left[0];
  EXPECT_EQ(read_file(dir_.file(left[0])), kAfter);
}

TEST_F(WinReplace, ALockedProfileIsRefusedAfterTheBoundedWait) {
  prfmod::dos::LockedFile other;  // another writer, holding the lock
  ASSERT_TRUE(other.open(profile_.c_str()));
  g_now = 1000;
  prfmod::dos::win().GetTickCount64 = fake_clock;
  prfmod::dos::win().Sleep = fake_sleep;
  EXPECT_EQ(set(), 0);
  EXPECT_GE(g_now - 1000, prfmod::dos::kLockWaitMs);
  EXPECT_LT(g_now - 1000, prfmod::dos::kLockWaitMs + 1000);
  EXPECT_EQ(read_file(profile_), kBefore);
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"p.ini"});

  // Readers take no lock and are never kept out.
  char value[8];
  EXPECT_EQ(WinINI_GetProfileString("s", "k", "", value, sizeof value, profile_.c_str()), 1);
  EXPECT_STREQ(value, "1");
}

TEST_F(WinReplace, TwoWritersLoseNoChange) {
  // Two prfmod processes, each setting its own keys one command at a time.
  constexpr int kKeys = 40;
  std::string cmds[2];
  for (int w = 0; w < 2; ++w) {
    for (int i = 0; i < kKeys; ++i) {
      cmds[w] += "p.ini s " + std::string(1, static_cast<char>('a' + w)) + std::to_string(i) + "=" +
                 std::to_string(i) + "\n";
    }
    write_file(dir_.file(std::string("w") + static_cast<char>('0' + w)), cmds[w]);
  }
  testing_support::ProcessResult results[2];
  std::thread second([&] { results[1] = testing_support::run_process(PRFMOD_EXE, {"@w1"}, dir_.path()); });
  results[0] = testing_support::run_process(PRFMOD_EXE, {"@w0"}, dir_.path());
  second.join();
  EXPECT_EQ(results[0].status, 0);
  EXPECT_EQ(results[1].status, 0);
  char value[16];
  for (int w = 0; w < 2; ++w) {
    for (int i = 0; i < kKeys; ++i) {
      const std::string key = std::string(1, static_cast<char>('a' + w)) + std::to_string(i);
      SCOPED_TRACE(key);
      EXPECT_EQ(WinINI_GetProfileString("s", key.c_str(), "", value, sizeof value, profile_.c_str()),
                static_cast<int>(std::to_string(i).size()));
    }
  }
  EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"p.ini", "w0", "w1"}));
}

// Another writer that replaces the profile each time this one is about to
// lock it: the writer opens the name again, round after round, and gives up
// after the rounds it was given.
std::string g_replaced;
int g_lock_rounds;
int g_writes;  // each a value not written before, so each is a change
bool g_replacing;
BOOL WINAPI lock_after_a_replacement(HANDLE h, DWORD flags, DWORD reserved, DWORD low, DWORD high,
                                     LPOVERLAPPED ov) {
  if (!g_replacing) {
    g_replacing = true;  // the other writer's own lock is a plain one
    ++g_lock_rounds;
    const std::string value = "v" + std::to_string(++g_writes);
    const bool replaced = WinINI_WriteProfileString("s", "k", value.c_str(), g_replaced.c_str()) == 1;
    g_replacing = false;
    if (!replaced) {
      SetLastError(ERROR_WRITE_FAULT);
      return FALSE;
    }
  }
  return LockFileEx(h, flags, reserved, low, high, ov);
}

TEST_F(WinReplace, GivesUpOnAFileReplacedAtEveryLock) {
  g_replaced = profile_;
  g_writes = 0;
  for (int rounds : {1, 3}) {
    SCOPED_TRACE(rounds);
    g_lock_rounds = 0;
    prfmod::dos::win().LockFileEx = lock_after_a_replacement;
    prfmod::dos::LockedFile file;
    SetLastError(0);
    EXPECT_FALSE(file.open(profile_.c_str(), rounds));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RETRY));
    prfmod::dos::reset_win();
    EXPECT_EQ(g_lock_rounds, rounds);
    EXPECT_EQ(read_file(profile_), "[s]\r\nk=v" + std::to_string(g_writes) + "\r\n");
  }
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"p.ini"});
}

}  // namespace
