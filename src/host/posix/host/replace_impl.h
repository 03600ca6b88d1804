// POSIX host layer: replacing a file safely (included by host/replace.h).
//
// A profile is never written in place. Its writer locks it, writes the new
// content into a new file in the same directory and then renames that file
// over it in one step, so that at every moment the profile's name holds
// either the old content or the new content, whole, also after a crash.
// Writers of this program take turns through an exclusive flock(2) on the
// profile; readers take no lock and need none.
//
// The profile is opened by its path once, through the kernel, so that the
// kernel's protections for symbolic links apply. Every later step goes
// through a descriptor of the directory that holds the opened file, so that
// no one who swaps a directory or a link meanwhile can steer the new file or
// the rename into another directory. The new file takes the profile's owner,
// group, permission bits, ACL and extended attributes before it takes its
// name, or the change is refused: a rewrite never changes who may read or
// change a profile.
#ifndef PRFMOD_HOST_POSIX_REPLACE_IMPL_H_
#define PRFMOD_HOST_POSIX_REPLACE_IMPL_H_

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/posix/sys.h"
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

// A file held for rewriting: the regular file that a path names (symbolic
// links followed by the kernel), open for reading and, once a change to it
// is certain, locked, together with the directory that holds it and its
// name there.
class LockedFile {
 public:
  LockedFile() = default;
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  // What lock() found.
  enum class Lock {
    kHeld,      // the lock is held and the name still holds the file
    kReplaced,  // another writer put a new file in its place: open again
    kFailed,    // no lock (errno EWOULDBLOCK when the wait ran out)
  };

  // Opens the file that the DOS path `dos_path` names and takes its
  // exclusive lock, waiting at most kLockWaitMs for another holder to
  // release it. Another writer may have replaced the file while this one
  // waited; the path is then opened again and the new file locked. Returns
  // false, having created and changed nothing, when the path names no file
  // or something other than a regular file (a directory, FIFO or device is
  // never opened; errno EISDIR or ENODEV), when the kernel refuses to open
  // it, when the directory entry that holds it cannot be found, when the
  // lock is not had in time (errno EWOULDBLOCK), or when the file was
  // replaced each time it was locked, `max_rounds` times in a row (errno
  // ESTALE).
  [[nodiscard]] bool open(const char* dos_path, int max_rounds = kMaxLockRounds);

  // Opens the file as open() does, but takes no lock: a caller that may
  // find that it has nothing to change keeps other writers waiting for
  // nothing. It takes the lock with lock() before it changes anything.
  [[nodiscard]] bool open_unlocked(const char* dos_path);

  // Takes the exclusive lock on the file opened, waiting at most
  // kLockWaitMs, and checks that its name still holds it; its status is
  // read again. On kReplaced and kFailed the file is closed.
  Lock lock();

  // Whether the lock is held.
  bool locked() const { return locked_; }

  // The locked file, open for reading; -1 before a successful open.
  int fd() const { return fd_.get(); }
  // The directory that holds the file (an O_PATH descriptor).
  int dir() const { return dir_.get(); }
  // The file's name in that directory.
  const std::string& entry() const { return entry_; }
  // The file's status, taken when it was opened and again once the lock
  // was held.
  const struct stat& status() const { return st_; }

  // A new close-on-exec descriptor for reading the file. It shares the file
  // offset with fd(). None when it cannot be made.
  Fd reopen() const;

  // Whether `other` holds the same file.
  bool is_same_file_as(const LockedFile& other) const {
    return st_.st_dev == other.st_.st_dev && st_.st_ino == other.st_.st_ino;
  }

 private:
  Lock lock_until(long long deadline);
  void close();

  Fd fd_;
  Fd dir_;
  std::string entry_;
  struct stat st_ = {};
  bool locked_ = false;
};

// Where new content goes.
enum class Sink {
  kFile,    // a new file that takes the locked file's place (commit)
  kCheck,   // nowhere: commit() only tells whether a change would be made
  kMemory,  // an unnamed file in memory, handed over by take_content()
};

// The new content of a locked file (see text/newcontent.h for how it is
// compared and buffered). Until the first byte that differs, nothing is
// made and the file need not be locked: the lock is taken there (and the
// content must be made again from the start when the file turns out to
// have been replaced meanwhile: replaced()). For Sink::kFile the new file
// is then made, unless the locked file has more than one hard link (errno
// EMLINK), in the file's directory, unnamed (O_TMPFILE) where the file
// system allows, else under a unique hidden name (".prfmod-" and random
// characters, created exclusively). It either takes the locked file's place
// (commit) or is removed again (discard, or destruction). For Sink::kCheck
// and Sink::kMemory, what a commit of a change would meet is judged there
// instead, without making anything beside the file: more than one hard
// link, an owner or group this process cannot give a file, a folder it may
// not write. Writes also fail once the process's file-size limit would be
// passed, which is refused before the host would raise SIGXFSZ.
class Replacement : public NewContent {
 public:
  Replacement() = default;
  // Discards the new file unless it was committed.
  ~Replacement() override;

  // Starts the new content of `target`, which must stay open (and, once
  // locked, locked) until the commit or the discard. With `source` (a
  // descriptor, else -1), the content is compared with, and its equal part
  // copied from, what `source` holds rather than `target`'s own bytes.
  // Returns false when no buffer can be had.
  [[nodiscard]] bool start_content(LockedFile& target, Sink sink = Sink::kFile, int source = -1);

  // Starts the new content of `target` for Sink::kCheck or Sink::kMemory as
  // start_content with a source does, but compared with the bytes `old`,
  // which must stay until the content ends, and for Sink::kMemory gathered
  // in `*made` (cleared first) rather than an unnamed file: nothing but the
  // lock at the first difference asks the host for anything. No file-size
  // limit is judged: the content is not a file.
  [[nodiscard]] bool start_content(LockedFile& target, Sink sink, std::string_view old, std::string* made);

  // Ends the content and makes ready to put it in place: for Sink::kFile,
  // flushes the buffer, gives the new file the locked file's owner and
  // group, extended attributes (its ACL among them) and permission bits,
  // checks that they took and syncs the file. `*unchanged` tells whether the
  // content equals the locked file's (then nothing was made and commit()
  // does nothing). Returns false when any step fails; the new file is then
  // removed and the locked file is untouched.
  [[nodiscard]] bool prepare(bool* unchanged);

  // Ends the content (prepare(), unless done). When it equals the locked
  // file's, does nothing more and returns true. For Sink::kFile, otherwise
  // names the new file, renames it over the locked file's name in one step
  // and syncs the directory. For the other sinks there is nothing more to
  // do. Returns false when any step fails; when that was a step before the
  // rename, the new file is removed and the locked file is untouched. Only
  // when the directory sync fails is the new content already in place.
  //
  // Just before the rename, the locked file's name must still hold the
  // locked file, unchanged in length and change time; else the change is
  // refused (status PRFMOD_REPLACED), whatever another program put there
  // stays, and the new file is removed. A directory or profile marked
  // append-only or immutable is refused before the new file is made.
  //
  // Every signal that can be held back is held back while the new file has
  // a name, and delivered once it has none, so that none leaves it behind.
  [[nodiscard]] bool commit();

  // Whether the content equals the locked file's; valid after prepare().
  bool unchanged() const { return unchanged_; }

  // Whether the last failure was the locked file found replaced when the
  // lock came: the content must be made again from the file now named.
  bool replaced() const { return replaced_; }

  // Sink::kMemory, after commit(): the new content, to be read from its
  // start with pread; none when it was unchanged.
  Fd take_content() { return std::move(fd_); }

  // Closes and removes the new file, if any.
  void discard();

  // A check makes nothing, and below no file-size limit needs to know how
  // large the content would be.
  bool discards_content() const override { return sink_ == Sink::kCheck && size_limit_ == RLIM_INFINITY; }

 private:
  long read_old(char* buf, std::size_t len, std::uintmax_t offset) override;
  bool make_file() override;
  bool write_new(const char* data, std::size_t len) override;
  bool take_lock();
  bool judge_commit();
  bool carry_attributes();
  bool take_name();
  bool still_in_place() const;
  void hold_signals();
  void release_signals();

  LockedFile* target_ = nullptr;
  Sink sink_ = Sink::kFile;
  int source_ = -1;
  const char* old_ = nullptr;  // the bytes compared with, when in memory
  std::size_t old_len_ = 0;
  std::string* made_ = nullptr;  // where Sink::kMemory content goes, when in memory
  Fd fd_;
  std::string named_;  // the new file's name in the directory, while it has one
  bool prepared_ = false;
  bool unchanged_ = false;
  bool replaced_ = false;

  rlim_t size_limit_ = RLIM_INFINITY;  // the process's file-size limit
  std::uintmax_t size_ = 0;            // bytes handed to the host so far
  std::uintmax_t synced_ = 0;          // bytes whose writing to the disk has been started

  bool holding_ = false;
  sigset_t saved_mask_;
};

// A new descriptor for reading the file that `fd` refers to, from its
// start and with a file offset of its own. None when it cannot be made.
Fd reread(int fd);

// An unnamed file for content that never gets a name, open for reading
// and writing: in memory where the host allows. None when it cannot be
// made.
Fd memory_file();

// Writes all `len` bytes to the file `fd` at its file offset. False when
// it cannot.
bool write_all(int fd, const char* data, std::size_t len);

// Reads at most `len` bytes of the file `fd` at `offset`, leaving its file
// offset alone. Returns the count, 0 at its end, -1 on an error.
long read_at(int fd, char* buf, std::size_t len, std::uintmax_t offset);

}  // namespace prfmod::dos

#endif  // PRFMOD_HOST_POSIX_REPLACE_IMPL_H_
