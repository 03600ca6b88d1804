// Replacing a file safely on Windows.
//
// The new content goes into a hidden temporary file beside the profile,
// which is flushed to the disk, given the profile's ACL, creation time and
// attributes, and renamed over the profile in one step with POSIX
// semantics (Windows 10 1709 and later, on NTFS), which open handles of
// readers and waiting writers do not hinder: the profile's name holds the
// old content or the new one, whole, at every moment. A profile with
// streams besides its data, which the rename would drop, is not rewritten.
// Where the system has no such rename (older systems, FAT volumes, Wine),
// ReplaceFileW puts the new file in place instead; it is a sequence of
// renames, and for an instant the name holds no file. Writers take turns
// through an exclusive byte-range lock on a byte far past the end of the
// profile, so readers, which take no lock, are never kept out. Sink::kMemory
// writes to a temporary file in the system's temporary folder that is
// deleted when it is closed.
#include "host/replace.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "host/win/calls.h"
#include "host/win/wide.h"

namespace prfmod::dos {

struct LockedFile::Host {
  bool read_info();

  HANDLE handle = nullptr;    // the file, open for reading
  HANDLE second = nullptr;    // opened with handle, for the first reopen()
  std::wstring path;          // the file's full path
  DWORD attributes = 0;       // FILE_ATTRIBUTE_*, read again once locked
  std::uint64_t created = 0;  // the creation time, a FILETIME in one number
  DWORD links = 0;            // hard links
  DWORD volume = 0;
  std::uint64_t index = 0;
};

struct Replacement::Host {
  bool rename_over(const LockedFile::Host& target);
  bool replace_file(const LockedFile::Host& target);
  bool replace(const LockedFile::Host& target);

  HANDLE handle = nullptr;  // the new file
  std::wstring path;        // its path, while it has one
};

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

// Writes all `len` bytes to `h` at its file position. A write that takes no
// byte, which would otherwise be tried for ever, fails with
// ERROR_WRITE_FAULT.
bool write_handle(HANDLE h, const char* data, std::size_t len) {
  while (len > 0) {
    const DWORD want = len > (1u << 30) ? (1u << 30) : static_cast<DWORD>(len);
    DWORD put = 0;
    if (!win().WriteFile(h, data, want, &put, nullptr)) return false;
    if (put == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    data += put;
    len -= put;
  }
  return true;
}

// A descriptor of the C run time that owns `h` (which it closes when it
// cannot be made), opened with `flags`.
Fd descriptor_of(HANDLE h, int flags) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
  if (fd < 0) close_keeping_error(h);
  return Fd(fd);
}

}  // namespace

// ---- LockedFile ------------------------------------------------------------

LockedFile::LockedFile() : host_(std::make_unique<Host>()) {}

LockedFile::~LockedFile() { close(); }

long long LockedFile::now_ms() { return static_cast<long long>(win().GetTickCount64()); }

void LockedFile::set_replaced_error() { SetLastError(ERROR_RETRY); }

void LockedFile::close() {
  Host& h = *host_;
  if (h.handle != nullptr) close_keeping_error(h.handle);
  if (h.second != nullptr) close_keeping_error(h.second);
  h.handle = nullptr;
  h.second = nullptr;
  h.path.clear();
  locked_ = false;
}

bool LockedFile::open_unlocked(const char* dos_path) {
  close();
  Host& h = *host_;
  std::wstring path;
  std::string name;
  // A path without a UTF-8 spelling is refused, as it always was.
  if (!full_path(dos_path, &path) || !to_utf8(path.data(), path.size(), &name)) return false;
  for (int tries = 0; tries < kOpenTries; ++tries) {
    HANDLE file = open_existing(path, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN);
    if (file == INVALID_HANDLE_VALUE) return false;
    if (win().GetFileType(file) != FILE_TYPE_DISK) {
      close_keeping_error(file);
      SetLastError(ERROR_BAD_FILE_TYPE);
      return false;
    }
    h.handle = file;
    h.path = path;
    if (!h.read_info()) {
      close();
      return false;
    }
    // The handle reopen() hands out first, opened now, while the name
    // surely holds the file: it must be the same file.
    HANDLE second = open_existing(path, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN);
    BY_HANDLE_FILE_INFORMATION info;
    if (second != INVALID_HANDLE_VALUE && win().GetFileInformationByHandle(second, &info) &&
        info.dwVolumeSerialNumber == h.volume &&
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow) == h.index) {
      h.second = second;
      return true;
    }
    if (second != INVALID_HANDLE_VALUE) close_keeping_error(second);
    close();  // replaced in between: open again
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return false;
}

// Reads the attributes, links and identity of the open file.
bool LockedFile::Host::read_info() {
  BY_HANDLE_FILE_INFORMATION info;
  if (!win().GetFileInformationByHandle(handle, &info)) return false;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    SetLastError(ERROR_DIRECTORY);
    return false;
  }
  attributes = info.dwFileAttributes;
  links = info.nNumberOfLinks;
  volume = info.dwVolumeSerialNumber;
  index = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  created = static_cast<std::uint64_t>(info.ftCreationTime.dwHighDateTime) << 32 |
            info.ftCreationTime.dwLowDateTime;
  return true;
}

LockedFile::Lock LockedFile::lock_until(long long deadline) {
  if (locked_) return Lock::kHeld;
  Host& h = *host_;
  if (h.handle == nullptr || !prfmod::dos::lock(h.handle, static_cast<ULONGLONG>(deadline)) ||
      !h.read_info()) {
    close();
    return Lock::kFailed;
  }
  // The name must still lead to the file just locked: a writer that held
  // the lock before may have put its new file in the old one's place.
  BY_HANDLE_FILE_INFORMATION info;
  if (win().GetFileInformationByHandle(h.handle, &info) && still_named(h.path, info)) {
    locked_ = true;
    return Lock::kHeld;
  }
  close();
  return Lock::kReplaced;
}

bool LockedFile::is_same_file_as(const LockedFile& other) const {
  return host_->volume == other.host_->volume && host_->index == other.host_->index;
}

Fd LockedFile::reopen() const {
  Host& h = *host_;
  if (h.handle == nullptr) return Fd();
  // A handle of its own, with a file position of its own: the replacement
  // reads the locked file's bytes through the first one to compare. The
  // one opened beside the first goes out first: while the file is not
  // locked, another writer may replace it, and a reopen can then find the
  // name holding no file, or another one.
  HANDLE dup = h.second;
  h.second = nullptr;
  if (dup != nullptr) return descriptor_of(dup, _O_RDONLY);
  dup = win().ReOpenFile(h.handle, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         FILE_FLAG_SEQUENTIAL_SCAN);
  if (dup == INVALID_HANDLE_VALUE) return Fd();
  return descriptor_of(dup, _O_RDONLY);
}

// ---- Replacement -----------------------------------------------------------

Replacement::Replacement() : host_(std::make_unique<Host>()) {}

Replacement::~Replacement() { discard(); }

void Replacement::start_host() {}

bool Replacement::discards_content() const { return sink_ == Sink::kCheck; }

Fd Replacement::take_content() {
  Host& h = *host_;
  if (h.handle == nullptr) return Fd();
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h.handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) return Fd();  // the handle stays ours, and goes with discard()
  h.handle = nullptr;
  return Fd(fd);
}

void Replacement::discard() {
  Host& h = *host_;
  if (h.handle != nullptr) close_keeping_error(h.handle);
  h.handle = nullptr;
  if (!h.path.empty()) {
    const DWORD saved = GetLastError();
    win().DeleteFileW(h.path.c_str());
    SetLastError(saved);
  }
  h.path.clear();
  stop();
}

long Replacement::read_target(char* buf, std::size_t len, std::uintmax_t offset) {
  // The writer's reader has its own handle (LockedFile::reopen), and
  // nothing else reads through this one.
  if (source_ >= 0) return read_at(source_, buf, len, offset);
  return read_handle_at(target_->host_->handle, buf, len, offset);
}

long read_at(int fd, char* buf, std::size_t len, std::uintmax_t offset) {
  const intptr_t h = _get_osfhandle(fd);
  if (h == -1) return -1;
  return read_handle_at(reinterpret_cast<HANDLE>(h), buf, len, offset);
}

Fd memory_file() {
  HANDLE h = new_memory_file();
  if (h == nullptr) return Fd();
  return descriptor_of(h, _O_RDWR);
}

std::uintmax_t file_size_limit() { return UINTMAX_MAX; }

bool write_all(int fd, const char* data, std::size_t len) {
  const intptr_t h = _get_osfhandle(fd);
  if (h == -1) return false;
  return write_handle(reinterpret_cast<HANDLE>(h), data, len);
}

Fd reread(int fd) {
  const intptr_t h = _get_osfhandle(fd);
  if (h == -1) return Fd();
  HANDLE again =
      win().ReOpenFile(reinterpret_cast<HANDLE>(h), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_FLAG_SEQUENTIAL_SCAN);
  if (again == INVALID_HANDLE_VALUE) return Fd();
  return descriptor_of(again, _O_RDONLY);
}

// Another name of the file, or streams besides its data.
bool Replacement::judge_commit() {
  at_step(Step::kFolder);
  if (target_->host_->links > 1) {
    SetLastError(ERROR_TOO_MANY_LINKS);
    return false;
  }
  if (has_other_streams(target_->host_->path)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  return true;
}

bool Replacement::make_memory_file() {
  host_->handle = new_memory_file();
  return host_->handle != nullptr;
}

bool Replacement::make_new_file() {
  const LockedFile::Host& target = *target_->host_;
  // The other names of a file with several would keep the old content.
  at_step(Step::kFolder);
  if (target.links > 1) {
    SetLastError(ERROR_TOO_MANY_LINKS);
    return false;
  }
  if (has_other_streams(target.path)) return false;
  const std::wstring dir = directory_of(target.path);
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
    host_->handle = h;
    host_->path = path;
    return true;
  }
  return false;
}

bool Replacement::write_host(const char* data, std::size_t len) {
  if (sink_ == Sink::kCheck) return true;
  return write_handle(host_->handle, data, len);
}

// Gives the new file what a rename would not bring over from the profile:
// its ACL, exactly as it is (an ACL that inherits from the directory goes
// on inheriting), its creation time, and its attributes but read-only,
// which comes last of all. Then flushes it to the disk.
bool Replacement::seal() {
  const LockedFile::Host& target = *target_->host_;
  const HANDLE handle = host_->handle;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  at_step(Step::kAcl);
  const DWORD got = win().GetSecurityInfo(target.handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                          nullptr, &dacl, nullptr, &sd);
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
  const DWORD put =
      got_control ? win().SetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | inheritance,
                                          nullptr, nullptr, dacl, nullptr)
                  : GetLastError();
  LocalFree(sd);
  if (put != ERROR_SUCCESS) {
    SetLastError(put);
    return false;
  }
  at_step(Step::kAttrs);
  FILE_BASIC_INFO basic = {};  // times left zero stay as they are
  basic.CreationTime.QuadPart = static_cast<LONGLONG>(target.created);
  basic.FileAttributes = settable(target.attributes & ~FILE_ATTRIBUTE_READONLY);
  if (!win().SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)) return false;
  at_step(Step::kSync);
  return win().FlushFileBuffers(handle);
}

bool Replacement::put_in_place() {
  at_step(Step::kFolder);
  return host_->replace(*target_->host_);
}

// Renames the new file over `target` in one step that readers and writers
// holding the profile open do not hinder. Returns false with
// ERROR_NOT_SUPPORTED where the system has no such rename.
bool Replacement::Host::rename_over(const LockedFile::Host& target) {
  const std::size_t bytes = target.path.size() * sizeof(wchar_t);
  std::vector<char> buf(sizeof(FILE_RENAME_INFO) + bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(info->FileName, target.path.data(), bytes);
  if (win().SetFileInformationByHandle(handle, kFileRenameInfoEx, info, static_cast<DWORD>(buf.size()))) {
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
bool Replacement::Host::replace_file(const LockedFile::Host& target) {
  if (win().ReplaceFileW(target.path.c_str(), path.c_str(), nullptr, 0, nullptr, nullptr)) return true;
  if (GetLastError() != ERROR_UNABLE_TO_MOVE_REPLACEMENT) return false;
  win().MoveFileExW(path.c_str(), target.path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  path.clear();
  return false;
}

bool Replacement::Host::replace(const LockedFile::Host& target) {
  const DWORD old = target.attributes & kSettable;
  const bool read_only = (old & FILE_ATTRIBUTE_READONLY) != 0;
  // Nothing can take the place of a read-only file.
  if (read_only && !win().SetFileAttributesW(target.path.c_str(), settable(old & ~FILE_ATTRIBUTE_READONLY))) {
    return false;
  }
  bool done = rename_over(target);
  HANDLE h = handle;
  handle = nullptr;
  if (!done && GetLastError() == ERROR_NOT_SUPPORTED) {
    // ReplaceFileW opens the new file sharing it with no one.
    win().CloseHandle(h);
    h = nullptr;
    done = replace_file(target);
  }
  if (h != nullptr) win().CloseHandle(h);
  if (done) path.clear();  // the temporary name is gone: nothing to discard
  if (read_only) {
    const bool restored = win().SetFileAttributesW(target.path.c_str(), settable(old));
    done = done && restored;
  }
  return done;
}

}  // namespace prfmod::dos
