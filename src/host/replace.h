// Host layer: replacing a file safely.
//
// A profile is never written in place. Its writer locks it, writes the new
// content into a new file beside it, gives that file what decides who may
// read or change the profile, and renames it over the profile in one step,
// so that the profile's name holds either the old content or the new
// content, whole. Writers of this program take turns through an exclusive
// lock on the profile that readers never meet (an flock(2) on POSIX hosts,
// a byte-range lock far past the end of the file on Windows); readers take
// no lock and need none. How each host opens, locks, makes the new file and
// puts it in place is told in its own replace.cpp.
//
// Failures leave the host's error (last_error() in host/hosterror.h) set
// to say why; where a contract below names one, it gives the POSIX errno
// first and the Windows error after it.
#ifndef PRFMOD_HOST_REPLACE_H_
#define PRFMOD_HOST_REPLACE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "host/fd.h"
#include "text/newcontent.h"

namespace prfmod::dos {

// How long a writer waits for another process's lock on a profile before it
// gives up, in milliseconds.
constexpr unsigned kLockWaitMs = 20000;

// How often a writer opens the path again after finding, with the lock in
// hand, that the file was replaced meanwhile. Each such round means another
// writer finished, so this is only reached when something outside this
// program keeps replacing the file.
constexpr int kMaxLockRounds = 10000;

// A file held for rewriting: the regular file that a path names, open for
// reading and, once a change to it is certain, locked, together with where
// its name is, so that the new content can take that name.
class LockedFile {
 public:
  // The host's hold on the file (its handles, where its name is, its status
  // as last read); each host half defines it, and only the host layer sees
  // into it.
  struct Host;

  // Holds no file. Throws std::bad_alloc when there is no memory for the
  // host's hold.
  LockedFile();
  // Closes the file, which releases the lock.
  ~LockedFile();
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  // What lock() found.
  enum class Lock {
    kHeld,      // the lock is held and the name still holds the file
    kReplaced,  // another writer put a new file in its place: open again
    kFailed,    // no lock (EWOULDBLOCK, ERROR_TIMEOUT when the wait ran out)
  };

  // Opens the file that the DOS path `dos_path` names and takes its lock,
  // waiting at most kLockWaitMs for another holder to release it. Another
  // writer may have replaced the file while this one waited; the path is
  // then opened again and the new file locked. Returns true with the lock
  // held. Returns false, having created and changed nothing, when open_unlocked()
  // fails, when the lock is not had in time (EWOULDBLOCK, ERROR_TIMEOUT), or
  // when the file was replaced each time it was locked, `max_rounds` times
  // in a row (ESTALE, ERROR_RETRY).
  [[nodiscard]] bool open(const char* dos_path, int max_rounds = kMaxLockRounds);

  // Opens the file as open() does, but takes no lock: a caller that may
  // find that it has nothing to change keeps other writers waiting for
  // nothing. It takes the lock with lock() before it changes anything.
  // Any file held before is closed first. Returns false, having created and
  // changed nothing, when the path names no file, or something other than a
  // regular file (a directory, FIFO or device is never opened: EISDIR or
  // ENODEV, ERROR_DIRECTORY or ERROR_BAD_FILE_TYPE), when the host refuses
  // to open it, or when where its name is cannot be told (it kept moving
  // meanwhile: ESTALE, ERROR_FILE_NOT_FOUND).
  [[nodiscard]] bool open_unlocked(const char* dos_path);

  // Takes the lock on the file opened, waiting at most kLockWaitMs, and
  // checks that its name still holds it; its status is read again. On
  // kReplaced and kFailed the file is closed. With the lock held already,
  // returns kHeld at once.
  Lock lock();

  // Whether the lock is held.
  bool locked() const { return locked_; }

  // Whether `other` was opened on the same file as this one; only
  // meaningful while both hold the file they opened.
  bool is_same_file_as(const LockedFile& other) const;

  // A new descriptor for reading the file with read_at(), close-on-exec;
  // none when it cannot be made, or before a successful open. Whether it
  // shares a file offset with another reader of the file differs between
  // hosts: reread() gives one of its own.
  Fd reopen() const;

 private:
  friend class Replacement;

  // The host's monotonic clock, in milliseconds, which the lock's wait is
  // measured by (a test may replace it through the host's call table).
  static long long now_ms();
  // Sets the host's error for a file found replaced each time it was locked.
  static void set_replaced_error();
  Lock lock_until(long long deadline);
  void close();

  std::unique_ptr<Host> host_;
  bool locked_ = false;
};

// Where new content goes.
enum class Sink {
  kFile,    // a new file that takes the locked file's place (commit)
  kCheck,   // nowhere: commit() only tells whether a change would be made
  kMemory,  // an unnamed file that never gets a name, handed over by take_content()
};

// The new content of a locked file (see text/newcontent.h for how it is
// compared and buffered). Until the first byte that differs, nothing is
// made and the file need not be locked: the lock is taken there (and the
// content must be made again from the start when the file turns out to
// have been replaced meanwhile: replaced()). For Sink::kFile the new file
// is then made beside the locked file, unless that has more than one hard
// link (EMLINK, ERROR_TOO_MANY_LINKS), whose other names would keep the old
// content; it either takes the locked file's place (commit) or is removed
// again (discard, or destruction). For Sink::kCheck and Sink::kMemory,
// what a commit of a change would meet and the content cannot show (more
// than one hard link; on POSIX hosts an owner or group this process cannot
// give a file, or a folder it may not write; on Windows streams besides
// the data) is judged there instead, and nothing is made beside the file.
// On POSIX hosts writes also fail (EFBIG) once the process's file-size
// limit would be passed, which is refused before the host would raise
// SIGXFSZ.
class Replacement : public NewContent {
 public:
  // The host's hold on the new content (its file, its name while it has
  // one); each host half defines it.
  struct Host;

  // Holds no content. Throws std::bad_alloc when there is no memory for the
  // host's hold.
  Replacement();
  // Discards the new file unless it was committed.
  ~Replacement() override;

  // Starts the new content of `target`, which must stay open (and, once
  // locked, locked) until the commit or the discard; content started
  // before is discarded. With `source` (a descriptor, else -1), the content
  // is compared with, and its equal part copied from, what `source` holds
  // rather than `target`'s own bytes. Returns false when no buffer can be
  // had.
  [[nodiscard]] bool start_content(LockedFile& target, Sink sink = Sink::kFile, int source = -1);

  // Starts the new content of `target` for Sink::kCheck or Sink::kMemory as
  // start_content with a source does, but compared with the bytes `old`,
  // which must stay until the content ends, and for Sink::kMemory gathered
  // in `*made` (cleared first) rather than an unnamed file: nothing but the
  // lock at the first difference asks the host for anything. No file-size
  // limit is judged: the content is no file.
  [[nodiscard]] bool start_content(LockedFile& target, Sink sink, std::string_view old, std::string* made);

  // Ends the content and makes ready to put it in place: for Sink::kFile,
  // flushes the buffer, gives the new file what decides who may read or
  // change the locked file (POSIX: owner, group, extended attributes with
  // the ACL, permission bits, checked once set; Windows: the ACL, the
  // creation time and the attributes but read-only) and syncs it to the
  // disk. `*unchanged` tells whether the content equals the locked file's
  // (then nothing was made and commit() does nothing). Once it has
  // succeeded, calling it again gives the same answer. Returns false before
  // start_content() and when any step fails; the new file is then removed
  // and the locked file is untouched.
  [[nodiscard]] bool prepare(bool* unchanged);

  // Ends the content (prepare(), unless done). When it equals the locked
  // file's, does nothing more and returns true. For the sinks other than
  // Sink::kFile there is nothing more to do either. For Sink::kFile, renames
  // the new file over the locked file's name in one step. Returns false
  // when any step fails; when that was a step before the rename, the new
  // file is removed and the locked file is untouched, byte for byte.
  //
  // POSIX hosts: the new file is named just before the rename, and every
  // signal that can be held back is held back while it has a name, so that
  // none leaves it behind; the locked file's name must still hold the
  // locked file, unchanged in length and change time, else the change is
  // refused (status PRFMOD_REPLACED), whatever another program put there
  // stays, and the new file is removed; a directory or profile marked
  // append-only or immutable is refused before the new file is made. The
  // directory is synced after the rename: only when that fails (status
  // PRFMOD_FOLDER_SYNC) is the new content already in place on a failure.
  //
  // Windows: a profile with streams besides its data, which the rename
  // would drop, is refused before the new file is made.
  // A read-only profile is made writable for the rename and read-only
  // again afterwards: only when that last step fails is the new content
  // already in place on a failure.
  [[nodiscard]] bool commit();

  // Whether the content equals the locked file's; valid after prepare().
  bool unchanged() const { return unchanged_; }

  // Whether the last failure was the locked file found replaced when the
  // lock came: the content must be made again from the file now named.
  bool replaced() const { return replaced_; }

  // Sink::kMemory, after commit(): the new content, to be read with
  // read_at() or reread(); the caller owns it. None when it was unchanged,
  // has been taken already or cannot be handed over.
  Fd take_content();

  // Closes and removes the new file, if any, and ends the content.
  void discard();

  // A check makes nothing, and (on POSIX hosts) below no file-size limit
  // needs to know how large the content would be.
  bool discards_content() const override;

 private:
  long read_old(char* buf, std::size_t len, std::uintmax_t offset) override;
  bool make_file() override;
  bool write_new(const char* data, std::size_t len) override;
  // Takes the target's lock at the first change, unless held already.
  bool take_lock();
  bool restart(LockedFile& target, Sink sink);

  // What each host half adds to the steps above.
  // Readies the host's hold for new content.
  void start_host();
  // Reads the old content from the locked file, or `source`, as read_old.
  long read_target(char* buf, std::size_t len, std::uintmax_t offset);
  // Writes new content that goes to the host, as write_new.
  bool write_host(const char* data, std::size_t len);
  // Judges what a commit of a change would meet and the content cannot show.
  bool judge_commit();
  // Makes the new file of Sink::kFile, empty, beside the locked file.
  bool make_new_file();
  // Makes the unnamed file of Sink::kMemory, empty.
  bool make_memory_file();
  // Gives the written new file of Sink::kFile the locked file's owner,
  // permissions and attributes, and syncs it to the disk.
  bool seal();
  // Puts the sealed new file of Sink::kFile in the locked file's place.
  bool put_in_place();

  std::unique_ptr<Host> host_;
  LockedFile* target_ = nullptr;
  Sink sink_ = Sink::kFile;
  int source_ = -1;
  const char* old_ = nullptr;  // the bytes compared with, when in memory
  std::size_t old_len_ = 0;
  std::string* made_ = nullptr;  // where Sink::kMemory content goes, when in memory
  bool prepared_ = false;
  bool unchanged_ = false;
  bool replaced_ = false;
};

// A new descriptor for reading the file that `fd` refers to, from its
// start and with a file offset of its own. None when it cannot be made.
Fd reread(int fd);

// An unnamed file for content that never gets a name, open for reading
// and writing: in memory where the host allows, else a temporary file
// that goes when it is closed. None when it cannot be made.
Fd memory_file();

// Writes all `len` bytes to the file `fd` at its file offset. False when
// it cannot, a write that takes no byte among the failures (EIO,
// ERROR_WRITE_FAULT).
bool write_all(int fd, const char* data, std::size_t len);

// The most bytes a file this process writes may hold: on POSIX hosts the
// file-size limit (RLIMIT_FSIZE), past which a write raises SIGXFSZ, which
// ends the process; UINTMAX_MAX where there is none, as on Windows.
std::uintmax_t file_size_limit();

// Reads at most `len` bytes of the file `fd` at `offset`. Returns the
// count, 0 at its end, -1 on an error. POSIX hosts leave the file offset
// alone; on Windows it moves past what was read.
long read_at(int fd, char* buf, std::size_t len, std::uintmax_t offset);

// The same for content held in memory, `bytes`: it never fails.
inline long read_at(std::string_view bytes, char* buf, std::size_t len, std::uintmax_t offset) {
  const std::size_t n = offset < bytes.size() ? std::min<std::size_t>(len, bytes.size() - offset) : 0;
  if (n > 0) std::memcpy(buf, bytes.data() + offset, n);
  return static_cast<long>(n);
}

}  // namespace prfmod::dos

#endif  // PRFMOD_HOST_REPLACE_H_
