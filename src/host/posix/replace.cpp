// Replacing a file safely on POSIX hosts.
//
// Writers take turns through an exclusive flock(2) on the profile. The
// profile is opened by its path once, through the kernel, so that the
// kernel's protections for symbolic links apply. Every later step goes
// through a descriptor of the directory that holds the opened file, so that
// no one who swaps a directory or a link meanwhile can steer the new file or
// the rename into another directory. The new file is made in that
// directory, unnamed (O_TMPFILE) where the file system allows, else under a
// unique hidden name (".prfmod-" and random characters, created
// exclusively). It takes the profile's owner, group, permission bits, ACL
// and extended attributes before it takes its name, or the change is
// refused: a rewrite never changes who may read or change a profile.
#include "host/replace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/path.h"
#include "host/posix/sys.h"
#include "profile/status.h"

namespace prfmod::dos {

struct LockedFile::Host {
  Fd fd;                // the file, open for reading
  Fd dir;               // the directory that holds it (an O_PATH descriptor)
  std::string entry;    // the file's name in that directory
  struct stat st = {};  // its status, taken at the open and again once locked
};

struct Replacement::Host {
  void hold_signals();
  void release_signals();
  bool take_name(int dir);

  Fd fd;                                    // the new file
  std::string named;                        // its name in the directory, while it has one
  std::uintmax_t size_limit = UINTMAX_MAX;  // the process's file-size limit
  std::uintmax_t size = 0;                  // bytes handed to the host so far
  std::uintmax_t synced = 0;                // bytes whose writing to the disk has been started
  bool holding = false;
  sigset_t saved_mask;
};

namespace {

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
// How many symbolic links a path may lead through, as the kernel allows.
constexpr int kMaxLinkHops = 40;

// Takes the exclusive lock on `fd`, trying again with growing pauses while
// someone else holds it, until the monotonic clock reaches `deadline`.
bool lock(int fd, long long deadline) {
  long pause = kFirstPauseMs;
  for (;;) {
    if (sys().flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    const long long left = deadline - monotonic_ms();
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

// The target of the symbolic link `name` in the directory `dir`.
bool link_target(int dir, const std::string& name, std::string* target) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = sys().readlinkat(dir, name.c_str(), &buf[0], buf.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      *target = buf;
      return true;
    }
    buf.resize(buf.size() * 2);
  }
}

// Finds, from the entry `name` of the directory `dir`, the directory entry
// that is the file `st` (which has a single link, so that only one
// directory holds it, whatever way led there): `name` itself, or the end of
// the symbolic links it leads through, each followed from its own
// directory as the kernel follows it. No path is rebuilt, so neither /proc,
// nor the length of a directory's full path, nor a directory above that
// cannot be searched stands in the way.
bool follow_to_file(Fd dir, std::string name, const struct stat& st, Fd* found, std::string* entry) {
  for (int hops = 0; hops <= kMaxLinkHops; ++hops) {
    if (!dir || name.empty() || name == "." || name == "..") return false;
    struct stat here;
    if (sys().fstatat(dir.get(), name.c_str(), &here, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (same_file(here, st)) {
      *found = std::move(dir);
      *entry = name;
      return true;
    }
    std::string target;
    if (!S_ISLNK(here.st_mode) || !link_target(dir.get(), name, &target)) return false;
    const std::size_t slash = target.rfind('/');
    if (slash != std::string::npos) {
      // A target of its own folder ("d/") names no regular file.
      dir = Fd(
          sys().openat(dir.get(), target.substr(0, slash + 1).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
      target.erase(0, slash + 1);
    }
    name = target;
  }
  errno = ELOOP;
  return false;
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
// a single link), and the file's name there: through the path it was
// opened by and the links that path ends in, or, should those have changed
// meanwhile, through the kernel's own name for the file.
bool find_entry(const std::string& path, int fd, const struct stat& st, Fd* dir, std::string* entry) {
  const std::string where = host_dir(path);
  Fd start(sys().open(where.empty() ? "." : where.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
  if (follow_to_file(std::move(start), path.substr(where.size()), st, dir, entry)) return true;
  std::string name;
  if (!kernel_name(fd, &name) || name.empty() || name[0] != '/') return false;
  const std::string kernel_dir = name.substr(0, name.rfind('/') + 1);
  return follow_to_file(Fd(sys().open(kernel_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0)),
                        name.substr(kernel_dir.size()), st, dir, entry);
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
// only) cannot be synced alone: the whole file system that holds it, and
// the open file `on_it`, is synced instead. A file system that cannot sync
// a directory (EINVAL) has nothing more to give.
bool sync_dir(int dir, int on_it) {
  Fd fd(sys().openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (!fd) return errno == EACCES && sys().syncfs(on_it) == 0;
  return retry_eintr([&] { return sys().fsync(fd.get()); }) == 0 || errno == EINVAL;
}

// Whether the directory `dir`, or the file `file` in it, is marked
// append-only or immutable, as far as the file system tells: a rename in
// such a directory, or over such a file, is refused even to root, and in an
// append-only directory a new file's name could not be removed again.
bool marked_unchangeable(int dir, int file) {
  for (int fd : {dir, file}) {
    struct statx st = {};
    if (sys().statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_BASIC_STATS, &st) != 0) continue;
    const std::uint64_t flags = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
    if ((st.stx_attributes & st.stx_attributes_mask & flags) != 0) return true;
  }
  return false;
}

// Whether the locked file's name still holds the locked file `was`, of the
// length and change time it had when the lock was taken.
bool still_in_place(const LockedFile::Host& was) {
  struct stat now;
  return sys().fstatat(was.dir.get(), was.entry.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         same_file(now, was.st) && now.st_size == was.st.st_size &&
         now.st_ctim.tv_sec == was.st.st_ctim.tv_sec && now.st_ctim.tv_nsec == was.st.st_ctim.tv_nsec;
}

}  // namespace

// ---- LockedFile ------------------------------------------------------------

LockedFile::LockedFile() : host_(std::make_unique<Host>()) {}

LockedFile::~LockedFile() = default;

long long LockedFile::now_ms() { return monotonic_ms(); }

void LockedFile::set_replaced_error() { errno = ESTALE; }

void LockedFile::close() {
  host_->fd.reset();
  host_->dir.reset();
  host_->entry.clear();
  locked_ = false;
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
    host_->fd = std::move(fd);
    host_->dir = std::move(dir);
    host_->entry = entry;
    host_->st = st;
    return true;
  }
  errno = ESTALE;
  return false;
}

LockedFile::Lock LockedFile::lock_until(long long deadline) {
  if (locked_) return Lock::kHeld;
  Host& h = *host_;
  if (!h.fd || !prfmod::dos::lock(h.fd.get(), deadline) || sys().fstat(h.fd.get(), &h.st) != 0) {
    close();
    return Lock::kFailed;
  }
  // The name must still hold the file just locked: a writer that held the
  // lock before may have renamed its new file over it.
  struct stat now;
  if (sys().fstatat(h.dir.get(), h.entry.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(now, h.st)) {
    locked_ = true;
    return Lock::kHeld;
  }
  close();
  return Lock::kReplaced;
}

bool LockedFile::is_same_file_as(const LockedFile& other) const {
  return host_->st.st_dev == other.host_->st.st_dev && host_->st.st_ino == other.host_->st.st_ino;
}

Fd LockedFile::reopen() const {
  return host_->fd ? Fd(sys().fcntl(host_->fd.get(), F_DUPFD_CLOEXEC, 0)) : Fd();
}

// ---- Replacement -----------------------------------------------------------

Replacement::Replacement() : host_(std::make_unique<Host>()) {}

Replacement::~Replacement() { discard(); }

void Replacement::start_host() {
  host_->size_limit = file_size_limit();
  host_->size = 0;
  host_->synced = 0;
}

bool Replacement::discards_content() const {
  return sink_ == Sink::kCheck && (old_ != nullptr || host_->size_limit == UINTMAX_MAX);
}

Fd Replacement::take_content() { return std::move(host_->fd); }

void Replacement::discard() {
  Host& h = *host_;
  h.fd.reset();
  if (!h.named.empty()) {
    int saved = errno;
    sys().unlinkat(target_->host_->dir.get(), h.named.c_str(), 0);
    errno = saved;
    h.named.clear();
  }
  h.release_signals();
  stop();
}

void Replacement::Host::hold_signals() {
  if (holding) return;
  // Every signal that can be held back: any whose default action ends the
  // process (SIGUSR1 and SIGALRM as much as SIGTERM) would leave the name
  // behind. The host sets aside those it cannot hold (SIGKILL, SIGSTOP) and
  // its own.
  sigset_t set;
  sigfillset(&set);
  holding = sys().pthread_sigmask(SIG_BLOCK, &set, &saved_mask) == 0;
}

void Replacement::Host::release_signals() {
  if (!holding) return;
  holding = false;
  (void)sys().pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
}

long Replacement::read_target(char* buf, std::size_t len, std::uintmax_t offset) {
  return read_at(source_ >= 0 ? source_ : target_->host_->fd.get(), buf, len, offset);
}

// Another name of the file, an owner or group that only root may give a
// file, a folder where no new file may be made.
bool Replacement::judge_commit() {
  const struct stat& st = target_->host_->st;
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
  return sys().faccessat(target_->host_->dir.get(), ".", W_OK | X_OK, AT_EACCESS) == 0;
}

bool Replacement::make_memory_file() {
  host_->fd = memory_file();
  return static_cast<bool>(host_->fd);
}

// Makes the new file in the locked file's directory: unnamed where the
// file system can, else under a hidden unique name, with the signals that
// would leave that name behind held back until it is gone.
bool Replacement::make_new_file() {
  const LockedFile::Host& target = *target_->host_;
  Host& h = *host_;
  // The other names of a file with several would keep the old content. A
  // change that changes nothing never gets here, and splits nothing.
  at_step(Step::kFolder);
  if (target.st.st_nlink > 1) {
    errno = EMLINK;
    return false;
  }
  const int dir = target.dir.get();
  // Found out before anything is made: the new file could get a name there
  // but never the profile's, nor lose its own again.
  if (marked_unchangeable(dir, target.fd.get())) {
    errno = EPERM;
    status::fail(PRFMOD_DENIED_FOLDER, EPERM);
    return false;
  }
  h.fd.reset(sys().openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (h.fd) return true;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  h.hold_signals();
  for (int i = 0; i < kNameTries; ++i) {
    std::string name = unique_name();
    h.fd.reset(sys().openat(dir, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (h.fd) {
      h.named.swap(name);  // no allocation once the file has a name: discard must find it
      return true;
    }
    if (errno != EEXIST) break;
  }
  h.release_signals();
  return false;
}

bool Replacement::write_host(const char* data, std::size_t len) {
  Host& h = *host_;
  // Writing past the file-size limit would raise SIGXFSZ, which ends the
  // process unless it is caught; refuse such a write instead.
  if (h.size > h.size_limit || len > h.size_limit - h.size) {
    errno = EFBIG;
    return false;
  }
  if (sink_ == Sink::kCheck) {
    h.size += len;
    return true;
  }
  // A failed write ends the replacement, so the size counts whole writes.
  if (!write_all(h.fd.get(), data, len)) return false;
  h.size += len;
  if (sink_ == Sink::kFile && h.size - h.synced >= kWritebackStep) {
    // The disk writes what has come so far while the copy goes on, so that
    // the final fsync has little left to wait for. Only a hint: fsync
    // reports any error.
    (void)sys().sync_file_range(h.fd.get(), static_cast<off_t>(h.synced),
                                static_cast<off_t>(h.size - h.synced), SYNC_FILE_RANGE_WRITE);
    h.synced = h.size;
  }
  return true;
}

// Gives the new file everything that decides who may read or change the
// locked file, and checks that it took: a change of owner by an ordinary
// user fails, and a set-group-ID bit the process may not set is dropped
// without an error. Then syncs it.
bool Replacement::seal() {
  const struct stat& want = target_->host_->st;
  const int old = target_->host_->fd.get();
  const int fd = host_->fd.get();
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
  if (!xattr_names(old, &old_names) || !xattr_names(fd, &new_names)) return false;
  for (std::size_t at = 0; at < old_names.size(); at = old_names.find('\0', at) + 1) {
    const char* name = old_names.c_str() + at;
    bool present;
    if (!xattr_value(old, name, &value, &present)) return false;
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
  at_step(Step::kSync);
  return retry_eintr([&] { return sys().fsync(fd); }) == 0;
}

// Names an unnamed new file in the directory `dir`, under a hidden unique
// name, for the rename. Through /proc, which any process may use; without
// /proc, through the descriptor itself, which needs privilege.
bool Replacement::Host::take_name(int dir) {
  if (!named.empty()) return true;
  const std::string self = proc_fd_path(fd.get());
  for (int i = 0; i < kNameTries; ++i) {
    std::string name = unique_name();
    int rc = sys().linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW);
    if (rc != 0 && errno == ENOENT) rc = sys().linkat(fd.get(), "", dir, name.c_str(), AT_EMPTY_PATH);
    if (rc == 0) {
      named.swap(name);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool Replacement::put_in_place() {
  const LockedFile::Host& target = *target_->host_;
  Host& h = *host_;
  const int dir = target.dir.get();
  h.hold_signals();
  at_step(Step::kFolder);
  if (!h.take_name(dir)) return fail();
  // The data is on the disk already; a close cut short by a signal has
  // released the descriptor all the same.
  if (sys().close(h.fd.release()) != 0 && errno != EINTR) return fail();
  // The last look before the rename, with nothing between the two: a
  // program that takes no lock may have put its own file in the profile's
  // place, or changed the profile, while it was copied. Its change stays.
  if (!still_in_place(target)) {
    status::fail(PRFMOD_REPLACED);
    errno = ESTALE;
    return fail();
  }
  if (sys().renameat(dir, h.named.c_str(), dir, target.entry.c_str()) != 0) return fail();
  h.named.clear();  // the name is the profile's now: nothing to discard
  at_step(Step::kDirSync);
  const bool synced = sync_dir(dir, target.fd.get());
  if (!synced) status::fail(PRFMOD_FOLDER_SYNC, errno);
  h.release_signals();
  return synced;
}

Fd memory_file() {
  Fd fd(sys().memfd_create("prfmod", MFD_CLOEXEC));
  if (!fd && errno == ENOSYS) fd.reset(sys().open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  return fd;
}

std::uintmax_t file_size_limit() {
  struct rlimit limit;
  if (sys().getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINTMAX_MAX;
  return static_cast<std::uintmax_t>(limit.rlim_cur);
}

bool write_all(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    const ssize_t n = sys().write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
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
