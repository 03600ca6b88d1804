#include "host/replace.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "host/win/calls.h"
#include "host/win/wide.h"

namespace prfmod::dos {
namespace {

// The byte the writers lock: far past the end of any profile, so that the
// lock, which Windows enforces, never keeps a reader from the data.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
constexpr DWORD kLockOffsetLow = 0xFFFFFFF0;
// How long a writer sleeps between two tries for the lock.
constexpr DWORD kLockPollMs = 20;
// The attributes a program may set, and so carry from the profile to its
// new file.
constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                            FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                            FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;
// How many names a new temporary file may try before one is free.
constexpr int kNameTries = 100;
// How often a file is opened again when another writer replaced it between
// two opens of its name.
constexpr int kOpenTries = 100;

HANDLE as_handle(void* h) { return static_cast<HANDLE>(h); }

void close_keeping_error(HANDLE h) {
  const DWORD saved = GetLastError();
  win().CloseHandle(h);
  SetLastError(saved);
}

// Attributes for SetFileAttributesW: none at all is spelt NORMAL.
DWORD settable(DWORD attributes) {
  attributes &= kSettable;
  return attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
}

// Takes the writers' lock on `h`, trying until `deadline`. Returns false,
// with the last error set, when the lock did not come in time or cannot be
// taken at all.
bool lock(HANDLE h, ULONGLONG deadline) {
  for (;;) {
    OVERLAPPED ov = {};
    ov.Offset = kLockOffsetLow;
    ov.OffsetHigh = kLockOffsetHigh;
    if (win().LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) return true;
    if (GetLastError() != ERROR_LOCK_VIOLATION) return false;
    if (win().GetTickCount64() >= deadline) {
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
    win().Sleep(kLockPollMs);
  }
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Whether the name `path` leads to the file described by `info`.
bool still_named(const std::wstring& path, const BY_HANDLE_FILE_INFORMATION& info) {
  // No access at all: this asks about the file without getting in anyone's way.
  HANDLE h = open_existing(path, 0, 0);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION now;
  const bool same = win().GetFileInformationByHandle(h, &now) && same_file(now, info);
  close_keeping_error(h);
  return same;
}

// Whether the file `path` has streams besides its unnamed data stream.
// Volumes that have no streams at all say so by failing the search.
bool has_other_streams(const std::wstring& path) {
  WIN32_FIND_STREAM_DATA data;
  HANDLE h = win().FindFirstStreamW(path.c_str(), FindStreamInfoStandard, &data, 0);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error != ERROR_HANDLE_EOF && error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED &&
           error != ERROR_CALL_NOT_IMPLEMENTED;
  }
  bool other = false;
  do {
    other = std::wcscmp(data.cStreamName, L"::$DATA") != 0;
  } while (!other && win().FindNextStreamW(h, &data));
  win().FindClose(h);
  return other;
}

// A name for a temporary file that no other process is likely to pick.
std::wstring temporary_name(const std::wstring& dir, int attempt) {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  wchar_t tail[64];
  swprintf(tail, sizeof tail / sizeof tail[0], L".prfmod-%lx-%llx-%x.tmp", GetCurrentProcessId(),
           static_cast<unsigned long long>(t.QuadPart), static_cast<unsigned>(attempt));
  return dir + tail;
}

// A temporary file in the system's temporary folder, open for reading and
// writing and deleted when closed; null when none can be made.
HANDLE new_memory_file() {
  wchar_t dir[MAX_PATH + 1];
  const DWORD n = win().GetTempPathW(MAX_PATH + 1, dir);
  if (n == 0 || n > MAX_PATH) return nullptr;
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    const std::wstring path = temporary_name(dir, attempt);
    HANDLE h = win().CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE,
                                 nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    if (GetLastError() != ERROR_FILE_EXISTS) return nullptr;
  }
  return nullptr;
}

}  // namespace

// ---- LockedFile ------------------------------------------------------------

LockedFile::LockedFile()
    : handle_(nullptr),
      second_(nullptr),
      attributes_(0),
      created_(0),
      links_(0),
      volume_(0),
      index_(0),
      locked_(false) {}

LockedFile::~LockedFile() { close(); }

void LockedFile::close() {
  if (handle_ != nullptr) close_keeping_error(as_handle(handle_));
  if (second_ != nullptr) close_keeping_error(as_handle(second_));
  handle_ = nullptr;
  second_ = nullptr;
  path_.clear();
  name_.clear();
  locked_ = false;
}

bool LockedFile::open(const char* dos_path, int max_rounds) {
  const ULONGLONG deadline = win().GetTickCount64() + kLockWaitMs;
  for (int round = 0; round < max_rounds; ++round) {
    if (!open_unlocked(dos_path)) return false;
    switch (lock_until(deadline)) {
      case Lock::kHeld: return true;
      case Lock::kFailed: return false;
      case Lock::kReplaced: break;
    }
  }
  SetLastError(ERROR_RETRY);
  return false;
}

bool LockedFile::open_unlocked(const char* dos_path) {
  close();
  std::wstring path;
  std::string name;
  if (!full_path(dos_path, &path) || !to_utf8(path.data(), path.size(), &name)) return false;
  for (int tries = 0; tries < kOpenTries; ++tries) {
    HANDLE h = open_existing(path, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN);
    if (h == INVALID_HANDLE_VALUE) return false;
    if (win().GetFileType(h) != FILE_TYPE_DISK) {
      close_keeping_error(h);
      SetLastError(ERROR_BAD_FILE_TYPE);
      return false;
    }
    handle_ = h;
    path_ = path;
    name_ = name;
    if (!read_info()) {
      close();
      return false;
    }
    // The handle reopen() hands out first, opened now, while the name
    // surely holds the file: it must be the same file.
    HANDLE second = open_existing(path, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN);
    BY_HANDLE_FILE_INFORMATION info;
    if (second != INVALID_HANDLE_VALUE && win().GetFileInformationByHandle(second, &info) &&
        info.dwVolumeSerialNumber == volume_ &&
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow) == index_) {
      second_ = second;
      return true;
    }
    if (second != INVALID_HANDLE_VALUE) close_keeping_error(second);
    close();  // replaced in between: open again
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return false;
}

// Reads the attributes, links and identity of the open file.
bool LockedFile::read_info() {
  BY_HANDLE_FILE_INFORMATION info;
  if (!win().GetFileInformationByHandle(as_handle(handle_), &info)) return false;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    SetLastError(ERROR_DIRECTORY);
    return false;
  }
  attributes_ = info.dwFileAttributes;
  links_ = info.nNumberOfLinks;
  volume_ = info.dwVolumeSerialNumber;
  index_ = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  created_ = static_cast<std::uint64_t>(info.ftCreationTime.dwHighDateTime) << 32 |
             info.ftCreationTime.dwLowDateTime;
  return true;
}

LockedFile::Lock LockedFile::lock() { return lock_until(win().GetTickCount64() + kLockWaitMs); }

LockedFile::Lock LockedFile::lock_until(unsigned long long deadline) {
  if (locked_) return Lock::kHeld;
  if (handle_ == nullptr || !prfmod::dos::lock(as_handle(handle_), deadline) || !read_info()) {
    close();
    return Lock::kFailed;
  }
  // The name must still lead to the file just locked: a writer that held
  // the lock before may have put its new file in the old one's place.
  BY_HANDLE_FILE_INFORMATION info;
  if (win().GetFileInformationByHandle(as_handle(handle_), &info) && still_named(path_, info)) {
    locked_ = true;
    return Lock::kHeld;
  }
  close();
  return Lock::kReplaced;
}

Fd LockedFile::reopen() const {
  if (handle_ == nullptr) return Fd();
  // A handle of its own, with a file position of its own: the replacement
  // reads the locked file's bytes through the first one to compare. The
  // one opened beside the first goes out first: while the file is not
  // locked, another writer may replace it, and a reopen can then find the
  // name holding no file, or another one.
  HANDLE dup = second_;
  second_ = nullptr;
  if (dup != nullptr) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(dup), _O_RDONLY | _O_BINARY);
    if (fd < 0) close_keeping_error(dup);
    return Fd(fd);
  }
  dup = win().ReOpenFile(as_handle(handle_), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_FLAG_SEQUENTIAL_SCAN);
  if (dup == INVALID_HANDLE_VALUE) return Fd();
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(dup), _O_RDONLY | _O_BINARY);
  if (fd < 0) close_keeping_error(dup);
  return Fd(fd);
}

// ---- Replacement -----------------------------------------------------------

Replacement::Replacement()
    : target_(nullptr),
      sink_(Sink::kFile),
      source_(-1),
      handle_(nullptr),
      prepared_(false),
      unchanged_(false),
      replaced_(false) {}

Replacement::~Replacement() { discard(); }

bool Replacement::start_content(LockedFile& target, Sink sink, int source) {
  discard();
  if (!start()) return false;
  target_ = &target;
  sink_ = sink;
  source_ = source;
  old_ = nullptr;
  old_len_ = 0;
  made_ = nullptr;
  prepared_ = false;
  unchanged_ = false;
  replaced_ = false;
  return true;
}

bool Replacement::start_content(LockedFile& target, Sink sink, std::string_view old, std::string* made) {
  if (!start_content(target, sink)) return false;
  old_ = old.data() != nullptr ? old.data() : "";
  old_len_ = old.size();
  made_ = sink == Sink::kMemory ? made : nullptr;
  if (made_ != nullptr) made_->clear();
  return true;
}

Fd Replacement::take_content() {
  if (handle_ == nullptr) return Fd();
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle_), _O_RDONLY | _O_BINARY);
  if (fd < 0) return Fd();  // the handle stays ours, and goes with discard()
  handle_ = nullptr;
  return Fd(fd);
}

void Replacement::discard() {
  if (handle_ != nullptr) close_keeping_error(as_handle(handle_));
  handle_ = nullptr;
  if (!path_.empty()) {
    const DWORD saved = GetLastError();
    win().DeleteFileW(path_.c_str());
    SetLastError(saved);
  }
  path_.clear();
  name_.clear();
  stop();
}

namespace {

// Reads at `offset` of `h`, whose own position nothing relies on.
long read_handle_at(HANDLE h, char* buf, std::size_t len, std::uintmax_t offset) {
  OVERLAPPED ov = {};
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  const DWORD want = len > (1u << 30) ? (1u << 30) : static_cast<DWORD>(len);
  DWORD got = 0;
  if (win().ReadFile(h, buf, want, &got, &ov)) return static_cast<long>(got);
  return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

}  // namespace

long Replacement::read_old(char* buf, std::size_t len, std::uintmax_t offset) {
  // The writer's reader has its own handle (LockedFile::reopen), and
  // nothing else reads through this one.
  if (old_ != nullptr) {
    const std::size_t n = offset < old_len_ ? std::min<std::size_t>(len, old_len_ - offset) : 0;
    if (n > 0) std::memcpy(buf, old_ + offset, n);
    return static_cast<long>(n);
  }
  if (source_ >= 0) return read_at(source_, buf, len, offset);
  return read_handle_at(as_handle(target_->handle_), buf, len, offset);
}

long read_at(int fd, char* buf, std::size_t len, std::uintmax_t offset) {
  const intptr_t h = _get_osfhandle(fd);
  if (h == -1) return -1;
  return read_handle_at(reinterpret_cast<HANDLE>(h), buf, len, offset);
}

Fd memory_file() {
  HANDLE h = new_memory_file();
  if (h == nullptr) return Fd();
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
  if (fd < 0) close_keeping_error(h);
  return Fd(fd);
}

bool write_all(int fd, const char* data, std::size_t len) {
  const intptr_t h = _get_osfhandle(fd);
  if (h == -1) return false;
  while (len > 0) {
    const DWORD step = len < (1u << 30) ? static_cast<DWORD>(len) : (1u << 30);
    DWORD done = 0;
    if (!win().WriteFile(reinterpret_cast<HANDLE>(h), data, step, &done, nullptr) || done == 0) return false;
    data += done;
    len -= done;
  }
  return true;
}

Fd reread(int fd) {
  const intptr_t h = _get_osfhandle(fd);
  if (h == -1) return Fd();
  HANDLE again =
      win().ReOpenFile(reinterpret_cast<HANDLE>(h), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_FLAG_SEQUENTIAL_SCAN);
  if (again == INVALID_HANDLE_VALUE) return Fd();
  const int out = _open_osfhandle(reinterpret_cast<intptr_t>(again), _O_RDONLY | _O_BINARY);
  if (out < 0) close_keeping_error(again);
  return Fd(out);
}

// Takes the target's lock at the first change, unless held already.
bool Replacement::take_lock() {
  at_step(Step::kLock);
  switch (target_->lock()) {
    case LockedFile::Lock::kHeld: return true;
    case LockedFile::Lock::kReplaced:
      replaced_ = true;
      SetLastError(ERROR_FILE_NOT_FOUND);
      return false;
    case LockedFile::Lock::kFailed: break;
  }
  return false;
}

// What a commit of a change would meet and the content cannot show.
bool Replacement::judge_commit() {
  at_step(Step::kFolder);
  if (target_->links_ > 1) {
    SetLastError(ERROR_TOO_MANY_LINKS);
    return false;
  }
  if (has_other_streams(target_->path_)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  return true;
}

// A temporary file in the system's temporary folder, deleted when closed,
// for content that is never given a name.
bool Replacement::make_memory_file() {
  at_step(Step::kWrite);
  handle_ = new_memory_file();
  return handle_ != nullptr;
}

bool Replacement::make_file() {
  if (!take_lock()) return false;
  if (sink_ != Sink::kFile) {
    // Content that replaces earlier pending content was judged with it.
    if (source_ < 0 && old_ == nullptr && !judge_commit()) return false;
    return sink_ == Sink::kCheck || made_ != nullptr || make_memory_file();
  }
  const LockedFile& target = *target_;
  // The other names of a file with several would keep the old content.
  at_step(Step::kFolder);
  if (target.links_ > 1) {
    SetLastError(ERROR_TOO_MANY_LINKS);
    return false;
  }
  if (has_other_streams(target.path_)) return false;
  const std::wstring dir = directory_of(target.path_);
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    std::wstring path = temporary_name(dir, attempt);
    // Hidden, so that listings do not show it; shared with no one, so that
    // nothing else writes to it; open for setting its ACL and renaming it.
    HANDLE h =
        win().CreateFileW(path.c_str(), GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC, 0, nullptr,
                          CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return false;
    }
    std::string name;
    if (!to_utf8(path.data(), path.size(), &name)) name = "?";
    handle_ = h;
    path_ = path;
    name_ = name;
    return true;
  }
  return false;
}

bool Replacement::write_new(const char* data, std::size_t len) {
  if (sink_ == Sink::kCheck) return true;
  if (made_ != nullptr) {
    made_->append(data, len);
    return true;
  }
  while (len > 0) {
    const DWORD want = len > (1u << 30) ? (1u << 30) : static_cast<DWORD>(len);
    DWORD put = 0;
    if (!win().WriteFile(as_handle(handle_), data, want, &put, nullptr)) return false;
    if (put == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    data += put;
    len -= put;
  }
  return true;
}

bool Replacement::prepare(bool* unchanged) {
  *unchanged = false;
  if (target_ == nullptr) return false;
  if (prepared_) {
    *unchanged = unchanged_;
    return true;
  }
  if (!finish(&unchanged_)) return false;
  *unchanged = unchanged_;
  if (!unchanged_ && sink_ == Sink::kFile) {
    if (!carry(*target_)) return fail();
    at_step(Step::kSync);
    if (!win().FlushFileBuffers(as_handle(handle_))) return fail();
  }
  prepared_ = true;
  return true;
}

bool Replacement::commit() {
  bool unchanged;
  if (!prepare(&unchanged)) return false;
  if (unchanged || sink_ != Sink::kFile) return true;
  at_step(Step::kFolder);
  return replace(*target_);
}

// Gives the new file what a rename would not bring over from the profile:
// its ACL, exactly as it is (an ACL that inherits from the directory goes
// on inheriting), its creation time, and its attributes but read-only,
// which comes last of all.
bool Replacement::carry(const LockedFile& target) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  at_step(Step::kAcl);
  const DWORD got = win().GetSecurityInfo(as_handle(target.handle_), SE_FILE_OBJECT,
                                          DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd);
  if (got != ERROR_SUCCESS) {
    SetLastError(got);
    return false;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision;
  const bool got_control = GetSecurityDescriptorControl(sd, &control, &revision);
  const SECURITY_INFORMATION inheritance = (control & SE_DACL_PROTECTED)
                                               ? PROTECTED_DACL_SECURITY_INFORMATION
                                               : UNPROTECTED_DACL_SECURITY_INFORMATION;
  const DWORD put = got_control ? win().SetSecurityInfo(as_handle(handle_), SE_FILE_OBJECT,
                                                        DACL_SECURITY_INFORMATION | inheritance, nullptr,
                                                        nullptr, dacl, nullptr)
                                : GetLastError();
  LocalFree(sd);
  if (put != ERROR_SUCCESS) {
    SetLastError(put);
    return false;
  }
  at_step(Step::kAttrs);
  FILE_BASIC_INFO basic = {};  // times left zero stay as they are
  basic.CreationTime.QuadPart = static_cast<LONGLONG>(target.created_);
  basic.FileAttributes = settable(target.attributes_ & ~FILE_ATTRIBUTE_READONLY);
  return win().SetFileInformationByHandle(as_handle(handle_), FileBasicInfo, &basic, sizeof basic);
}

// Renames the new file over `target` in one step that readers and writers
// holding the profile open do not hinder. Returns false with
// ERROR_NOT_SUPPORTED where the system has no such rename.
bool Replacement::rename_over(const LockedFile& target) {
  const std::size_t bytes = target.path_.size() * sizeof(wchar_t);
  std::vector<char> buf(sizeof(FILE_RENAME_INFO) + bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(info->FileName, target.path_.data(), bytes);
  if (win().SetFileInformationByHandle(as_handle(handle_), kFileRenameInfoEx, info,
                                       static_cast<DWORD>(buf.size()))) {
    return true;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED) {
    SetLastError(ERROR_NOT_SUPPORTED);
  }
  return false;
}

// Where there is no such rename, ReplaceFileW does the replacement (it keeps
// the ACL and the streams itself), though as a sequence of renames: for an
// instant the profile's name holds no file (open_existing looks again for
// a while). Should Windows give up the old profile and fail to move the new
// one in, the new content must not be lost: it takes the name by a plain
// move, or else stays in the temporary file.
bool Replacement::replace_file(const LockedFile& target) {
  if (win().ReplaceFileW(target.path_.c_str(), path_.c_str(), nullptr, 0, nullptr, nullptr)) return true;
  if (GetLastError() != ERROR_UNABLE_TO_MOVE_REPLACEMENT) return false;
  win().MoveFileExW(path_.c_str(), target.path_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  path_.clear();
  name_.clear();
  return false;
}

bool Replacement::replace(const LockedFile& target) {
  const DWORD old = target.attributes_ & kSettable;
  const bool read_only = (old & FILE_ATTRIBUTE_READONLY) != 0;
  // Nothing can take the place of a read-only file.
  if (read_only &&
      !win().SetFileAttributesW(target.path_.c_str(), settable(old & ~FILE_ATTRIBUTE_READONLY))) {
    return false;
  }
  bool done = rename_over(target);
  HANDLE h = as_handle(handle_);
  handle_ = nullptr;
  if (!done && GetLastError() == ERROR_NOT_SUPPORTED) {
    // ReplaceFileW opens the new file sharing it with no one.
    win().CloseHandle(h);
    h = nullptr;
    done = replace_file(target);
  }
  if (h != nullptr) win().CloseHandle(h);
  if (done) {
    path_.clear();  // the temporary name is gone: nothing to discard
    name_.clear();
  }
  if (read_only) {
    const bool restored = win().SetFileAttributesW(target.path_.c_str(), settable(old));
    done = done && restored;
  }
  return done;
}

}  // namespace prfmod::dos
