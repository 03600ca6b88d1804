#include "dos/replace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dos/path.h"

namespace prfmod::dos {
namespace {

// How often a writer opens the path again after finding, with the lock in
// hand, that another writer has replaced the file. Each such round means
// another writer finished, so this is only reached when something outside
// this program keeps replacing the file.
constexpr int kMaxLockRounds = 10000;
// How often the directory entry of the opened file may be missed (it moved
// between the open and the look-up, or where it is cannot be told).
constexpr int kMaxMisses = 100;
// The pauses between two tries of a held lock grow from the first to the
// last, in milliseconds.
constexpr long kFirstPauseMs = 1;
constexpr long kLastPauseMs = 16;
// How much new content goes to the host between two starts of writeback.
constexpr std::uintmax_t kWritebackStep = 8 << 20;
// How many unique names are tried before the directory counts as full.
constexpr int kNameTries = 100;

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

long long now_ms() {
  struct timespec ts = {};
  (void)sys().clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Takes the exclusive lock on `fd`, trying again with growing pauses while
// someone else holds it, until the monotonic clock reaches `deadline`.
bool lock(int fd, long long deadline) {
  long pause = kFirstPauseMs;
  for (;;) {
    if (sys().flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    const long long left = deadline - now_ms();
    if (left <= 0) {
      errno = EWOULDBLOCK;
      return false;
    }
    const long ms = static_cast<long>(std::min<long long>(pause, left));
    const struct timespec nap = {ms / 1000, (ms % 1000) * 1000000};
    (void)sys().nanosleep(&nap, nullptr);
    pause = std::min(pause * 2, kLastPauseMs);
  }
}

// Opens the directory `dir` when its entry `name` is the file `st`, which
// has a single link: the directory is then the only one that holds it,
// whatever way the name `dir` took to get there.
Fd dir_holding(const std::string& dir, const std::string& name, const struct stat& st) {
  if (name.empty() || name == "." || name == "..") return Fd();
  Fd fd(sys().open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
  struct stat here;
  if (!fd || sys().fstatat(fd.get(), name.c_str(), &here, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(here, st)) {
    return Fd();
  }
  return fd;
}

// The kernel's name for the open file `fd`: the path it was last reached
// by, with links resolved.
bool kernel_name(int fd, std::string* name) {
  const std::string link = proc_fd_path(fd);
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = sys().readlink(link.c_str(), &buf[0], buf.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      *name = buf;
      return true;
    }
    buf.resize(buf.size() * 2);
  }
}

// Finds the directory that holds the open file `fd` (of status `st`, with
// a single link), and the file's name there. The path it was opened by
// tells where it is unless its last part is a symbolic link; the kernel's
// own name for the file tells otherwise.
bool find_entry(const std::string& path, int fd, const struct stat& st, Fd* dir, std::string* entry) {
  std::string where = host_dir(path);
  std::string name = path.substr(where.size());
  Fd found = dir_holding(where, name, st);
  if (!found) {
    if (!kernel_name(fd, &where) || where.empty() || where[0] != '/') return false;
    name = where.substr(where.rfind('/') + 1);
    where.resize(where.size() - name.size());
    found = dir_holding(where, name, st);
    if (!found) return false;
  }
  *dir = std::move(found);
  *entry = name;
  return true;
}

// A name for a new file that no one can guess ahead: ".prfmod-" and eight
// characters drawn from the process, a counter and the clock.
std::string unique_name() {
  static std::uint64_t counter = 0;
  struct timespec ts = {};
  (void)sys().clock_gettime(CLOCK_REALTIME, &ts);
  std::uint64_t x = (static_cast<std::uint64_t>(getpid()) << 40) ^ (++counter << 20) ^
                    static_cast<std::uint64_t>(ts.tv_nsec) ^ (static_cast<std::uint64_t>(ts.tv_sec) << 30) ^
                    reinterpret_cast<std::uintptr_t>(&counter);
  // splitmix64's finaliser spreads every input bit over the whole word.
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  x ^= x >> 31;
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = ".prfmod-";
  for (int i = 0; i < 8; ++i, x /= 62) name += kChars[x % 62];
  return name;
}

// The names of the extended attributes of `fd`, each ending in a NUL. A
// file system without extended attributes gives none.
bool xattr_names(int fd, std::string* names) {
  for (;;) {
    ssize_t n = sys().flistxattr(fd, nullptr, 0);
    if (n < 0) {
      names->clear();
      return errno == ENOTSUP;
    }
    names->assign(static_cast<std::size_t>(n), '\0');
    if (n == 0) return true;
    n = sys().flistxattr(fd, &(*names)[0], names->size());
    if (n >= 0) {
      names->resize(static_cast<std::size_t>(n));
      return true;
    }
    if (errno != ERANGE) return false;  // it grew in between: ask again
  }
}

// The value of the extended attribute `name` of `fd`. `*present` tells
// whether the file has it.
bool xattr_value(int fd, const char* name, std::string* value, bool* present) {
  for (;;) {
    ssize_t n = sys().fgetxattr(fd, name, nullptr, 0);
    *present = n >= 0;
    value->clear();
    if (n < 0) return errno == ENODATA;
    if (n == 0) return true;
    value->assign(static_cast<std::size_t>(n), '\0');
    n = sys().fgetxattr(fd, name, &(*value)[0], value->size());
    if (n >= 0) {
      value->resize(static_cast<std::size_t>(n));
      return true;
    }
    if (errno != ERANGE) return false;
  }
}

// Whether `name` is one of the NUL-ended names in `names`.
bool has_name(const std::string& names, const char* name) {
  for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
    if (names.compare(at, names.find('\0', at) - at, name) == 0) return true;
  }
  return false;
}

// Syncs the directory `dir` so that a rename in it survives a crash. A
// directory that cannot be opened for reading (write and search permission
// only) or that the file system cannot sync is left as it is: the rename is
// done either way, and nothing better can be had.
bool sync_dir(int dir) {
  Fd fd(sys().openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (!fd) return errno == EACCES;
  return retry_eintr([&] { return sys().fsync(fd.get()); }) == 0 || errno == EINVAL;
}

}  // namespace

// ---- LockedFile ------------------------------------------------------------

void LockedFile::close() {
  fd_.reset();
  dir_.reset();
  entry_.clear();
  locked_ = false;
}

bool LockedFile::open(const char* dos_path) {
  const long long deadline = now_ms() + kLockWaitMs;
  for (int round = 0; round < kMaxLockRounds; ++round) {
    if (!open_unlocked(dos_path)) return false;
    switch (lock_until(deadline)) {
      case Lock::kHeld: return true;
      case Lock::kFailed: return false;
      case Lock::kReplaced: break;
    }
  }
  errno = ESTALE;
  return false;
}

bool LockedFile::open_unlocked(const char* dos_path) {
  close();
  const std::string path = host_path(dos_path);
  for (int misses = 0; misses < kMaxMisses; ++misses) {
    Fd fd = open_for_reading(path.c_str(), false);
    struct stat st;
    if (!fd) {
      if (errno == EAGAIN) continue;  // the name changed between two looks at it
      return false;
    }
    if (sys().fstat(fd.get(), &st) != 0) return false;
    Fd dir;
    std::string entry;
    if (!find_entry(path, fd.get(), st, &dir, &entry)) continue;
    fd_ = std::move(fd);
    dir_ = std::move(dir);
    entry_ = entry;
    st_ = st;
    return true;
  }
  errno = ESTALE;
  return false;
}

LockedFile::Lock LockedFile::lock() { return lock_until(now_ms() + kLockWaitMs); }

LockedFile::Lock LockedFile::lock_until(long long deadline) {
  if (locked_) return Lock::kHeld;
  if (!fd_ || !prfmod::dos::lock(fd_.get(), deadline) || sys().fstat(fd_.get(), &st_) != 0) {
    close();
    return Lock::kFailed;
  }
  // The name must still hold the file just locked: a writer that held the
  // lock before may have renamed its new file over it.
  struct stat now;
  if (sys().fstatat(dir_.get(), entry_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(now, st_)) {
    locked_ = true;
    return Lock::kHeld;
  }
  close();
  return Lock::kReplaced;
}

Fd LockedFile::reopen() const { return fd_ ? Fd(sys().fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0)) : Fd(); }

// ---- Replacement -----------------------------------------------------------

Replacement::~Replacement() { discard(); }

bool Replacement::create(LockedFile& target, Sink sink, int source) {
  discard();
  if (!start()) return false;
  struct rlimit limit;
  size_limit_ = sys().getrlimit(RLIMIT_FSIZE, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY;
  target_ = &target;
  sink_ = sink;
  source_ = source;
  size_ = 0;
  synced_ = 0;
  prepared_ = false;
  unchanged_ = false;
  replaced_ = false;
  return true;
}

void Replacement::discard() {
  fd_.reset();
  if (!named_.empty()) {
    int saved = errno;
    sys().unlinkat(target_->dir(), named_.c_str(), 0);
    errno = saved;
    named_.clear();
  }
  release_signals();
  stop();
}

void Replacement::hold_signals() {
  if (holding_) return;
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
  holding_ = sys().pthread_sigmask(SIG_BLOCK, &set, &saved_mask_) == 0;
}

void Replacement::release_signals() {
  if (!holding_) return;
  holding_ = false;
  (void)sys().pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
}

long Replacement::read_old(char* buf, std::size_t len, std::uintmax_t offset) {
  const int from = source_ >= 0 ? source_ : target_->fd();
  return static_cast<long>(
      retry_eintr([&] { return sys().pread(from, buf, len, static_cast<off_t>(offset)); }));
}

// Takes the target's lock at the first change, unless held already.
bool Replacement::take_lock() {
  at_step(Step::kLock);
  switch (target_->lock()) {
    case LockedFile::Lock::kHeld: return true;
    case LockedFile::Lock::kReplaced:
      replaced_ = true;
      errno = ESTALE;
      return false;
    case LockedFile::Lock::kFailed: break;
  }
  return false;
}

// What a commit of a change would meet and the content cannot show:
// another name of the file, an owner or group that only root may give a
// file, a folder where no new file may be made.
bool Replacement::judge_commit() {
  const struct stat& st = target_->status();
  at_step(Step::kFolder);
  if (st.st_nlink > 1) {
    errno = EMLINK;
    return false;
  }
  if (geteuid() != 0) {
    at_step(Step::kOwner);
    bool in_group = st.st_gid == getegid();
    gid_t groups[256];
    const int n = in_group ? 0 : getgroups(256, groups);
    for (int i = 0; i < n && !in_group; ++i) in_group = groups[i] == st.st_gid;
    if (st.st_uid != geteuid() || !in_group) {
      errno = EPERM;
      return false;
    }
  }
  at_step(Step::kFolder);
  return sys().faccessat(target_->dir(), ".", W_OK | X_OK, AT_EACCESS) == 0;
}

// Makes the new file in the locked file's directory: unnamed where the
// file system can, else under a hidden unique name, with the signals that
// would leave that name behind held back until it is gone.
bool Replacement::make_file() {
  if (!take_lock()) return false;
  if (sink_ != Sink::kFile) {
    if (!judge_commit()) return false;
    if (sink_ == Sink::kCheck) return true;
    at_step(Step::kWrite);
    fd_.reset(sys().memfd_create("prfmod", MFD_CLOEXEC));
    if (!fd_ && errno == ENOSYS) fd_.reset(sys().open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    return static_cast<bool>(fd_);
  }
  // The other names of a file with several would keep the old content. A
  // change that changes nothing never gets here, and splits nothing.
  at_step(Step::kFolder);
  if (target_->status().st_nlink > 1) {
    errno = EMLINK;
    return false;
  }
  const int dir = target_->dir();
  fd_.reset(sys().openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (fd_) return true;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  hold_signals();
  for (int i = 0; i < kNameTries; ++i) {
    std::string name = unique_name();
    fd_.reset(sys().openat(dir, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd_) {
      named_.swap(name);  // no allocation once the file has a name: discard must find it
      return true;
    }
    if (errno != EEXIST) break;
  }
  release_signals();
  return false;
}

bool Replacement::write_new(const char* data, std::size_t len) {
  // Writing past the file-size limit would raise SIGXFSZ, which ends the
  // process unless it is caught; refuse such a write instead.
  if (size_limit_ != RLIM_INFINITY && (size_ > size_limit_ || len > size_limit_ - size_)) {
    errno = EFBIG;
    return false;
  }
  if (sink_ == Sink::kCheck) {
    size_ += len;
    return true;
  }
  while (len > 0) {
    ssize_t n = sys().write(fd_.get(), data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    len -= static_cast<std::size_t>(n);
    size_ += static_cast<std::uintmax_t>(n);
  }
  if (sink_ == Sink::kFile && size_ - synced_ >= kWritebackStep) {
    // The disk writes what has come so far while the copy goes on, so that
    // the final fsync has little left to wait for. Only a hint: fsync
    // reports any error.
    (void)sys().sync_file_range(fd_.get(), static_cast<off_t>(synced_), static_cast<off_t>(size_ - synced_),
                                SYNC_FILE_RANGE_WRITE);
    synced_ = size_;
  }
  return true;
}

// Gives the new file everything that decides who may read or change the
// locked file, and checks that it took: a change of owner by an ordinary
// user fails, and a set-group-ID bit the process may not set is dropped
// without an error.
bool Replacement::carry_attributes() {
  const struct stat& want = target_->status();
  const int fd = fd_.get();
  struct stat st;
  at_step(Step::kOwner);
  if (sys().fstat(fd, &st) != 0) return false;
  if ((st.st_uid != want.st_uid || st.st_gid != want.st_gid) &&
      sys().fchown(fd, want.st_uid, want.st_gid) != 0) {
    return false;
  }
  // After the change of owner, which drops file capabilities; the ACL sets
  // the group permission bits as its mask, and the mode set below agrees.
  std::string old_names, new_names, value, current;
  at_step(Step::kAttrs);
  if (!xattr_names(target_->fd(), &old_names) || !xattr_names(fd, &new_names)) return false;
  for (std::size_t at = 0; at < old_names.size(); at = old_names.find('\0', at) + 1) {
    const char* name = old_names.c_str() + at;
    bool present;
    if (!xattr_value(target_->fd(), name, &value, &present)) return false;
    if (!present) continue;  // removed in between by someone who ignores the lock
    if (!xattr_value(fd, name, &current, &present)) return false;
    if (present && current == value) continue;  // set alike at creation (a security label)
    at_step(std::strncmp(name, "system.posix_acl", 16) == 0 ? Step::kAcl : Step::kAttrs);
    if (sys().fsetxattr(fd, name, value.data(), value.size(), 0) != 0) return false;
  }
  // What the new file got and the old one lacks, such as an ACL inherited
  // from the directory's default ACL, goes.
  for (std::size_t at = 0; at < new_names.size(); at = new_names.find('\0', at) + 1) {
    const char* name = new_names.c_str() + at;
    if (!has_name(old_names, name) && sys().fremovexattr(fd, name) != 0 && errno != ENODATA) return false;
  }
  // Last, since a change of owner clears the set-ID bits.
  at_step(Step::kAcl);
  if (retry_eintr([&] { return sys().fchmod(fd, want.st_mode & 07777); }) != 0) return false;
  if (sys().fstat(fd, &st) != 0) return false;
  if (st.st_uid != want.st_uid || st.st_gid != want.st_gid) at_step(Step::kOwner);
  if (st.st_uid != want.st_uid || st.st_gid != want.st_gid ||
      (st.st_mode & 07777) != (want.st_mode & 07777)) {
    errno = EPERM;
    return false;
  }
  return true;
}

// Names an unnamed new file in the directory, under a hidden unique name,
// for the rename. Through /proc, which any process may use; without /proc,
// through the descriptor itself, which needs privilege.
bool Replacement::take_name() {
  if (!named_.empty()) return true;
  const int dir = target_->dir();
  const std::string self = proc_fd_path(fd_.get());
  for (int i = 0; i < kNameTries; ++i) {
    std::string name = unique_name();
    int rc = sys().linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW);
    if (rc != 0 && errno == ENOENT) rc = sys().linkat(fd_.get(), "", dir, name.c_str(), AT_EMPTY_PATH);
    if (rc == 0) {
      named_.swap(name);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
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
  if (unchanged_ || sink_ != Sink::kFile) {
    prepared_ = true;
    return true;
  }
  if (!carry_attributes()) return fail();
  at_step(Step::kSync);
  if (retry_eintr([&] { return sys().fsync(fd_.get()); }) != 0) return fail();
  prepared_ = true;
  return true;
}

bool Replacement::commit() {
  bool unchanged;
  if (!prepare(&unchanged)) return false;
  if (unchanged || sink_ != Sink::kFile) return true;
  hold_signals();
  at_step(Step::kFolder);
  if (!take_name()) return fail();
  // The data is on the disk already; a close cut short by a signal has
  // released the descriptor all the same.
  if (sys().close(fd_.release()) != 0 && errno != EINTR) return fail();
  if (sys().renameat(target_->dir(), named_.c_str(), target_->dir(), target_->entry().c_str()) != 0)
    return fail();
  named_.clear();  // the name is the profile's now: nothing to discard
  at_step(Step::kDirSync);
  bool synced = sync_dir(target_->dir());
  release_signals();
  return synced;
}

Fd reread(int fd) {
  Fd again(sys().open(proc_fd_path(fd).c_str(), O_RDONLY | O_CLOEXEC, 0));
  if (again || errno != ENOENT) return again;
  // Without /proc: a copy of the descriptor, which shares the offset.
  again.reset(sys().fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (again && sys().lseek(again.get(), 0, SEEK_SET) != 0) again.reset();
  return again;
}

long read_at(int fd, char* buf, std::size_t len, std::uintmax_t offset) {
  return static_cast<long>(
      retry_eintr([&] { return sys().pread(fd, buf, len, static_cast<off_t>(offset)); }));
}

}  // namespace prfmod::dos
