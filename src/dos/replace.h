// Host layer: replacing a file safely.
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
#ifndef PRFMOD_DOS_REPLACE_H_
#define PRFMOD_DOS_REPLACE_H_

#if defined(_WIN32)
#include "dos/win/replace.h"
#else

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "dos/newcontent.h"
#include "dos/sys.h"

namespace prfmod::dos {

// How long a writer waits for another process's lock on a profile before it
// gives up, in milliseconds.
constexpr unsigned kLockWaitMs = 20000;

// A file held for rewriting: the regular file that a path names (symbolic
// links followed by the kernel), open for reading and locked, together with
// the directory that holds it and its name there.
class LockedFile {
 public:
  LockedFile() = default;
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  // Opens the file that the DOS path `dos_path` names and takes its
  // exclusive lock, waiting at most kLockWaitMs for another holder to
  // release it. Another writer may have replaced the file while this one
  // waited; the path is then opened again and the new file locked. Returns
  // false, having created and changed nothing, when the path names no file
  // or something other than a regular file (a directory, FIFO or device is
  // never opened), when the kernel refuses to open it, when the directory
  // entry that holds it cannot be found, or when the lock is not had in
  // time (errno EWOULDBLOCK).
  [[nodiscard]] bool open(const char* dos_path);

  // The locked file, open for reading; -1 before a successful open.
  int fd() const { return fd_.get(); }
  // The directory that holds the file (an O_PATH descriptor).
  int dir() const { return dir_.get(); }
  // The file's name in that directory.
  const std::string& entry() const { return entry_; }
  // The file's status, taken once the lock was held.
  const struct stat& status() const { return st_; }

  // A new close-on-exec descriptor for reading the locked file. It shares
  // the file offset with fd(). None when it cannot be made.
  Fd reopen() const;

 private:
  Fd fd_;
  Fd dir_;
  std::string entry_;
  struct stat st_ = {};
};

// The new content of a locked file (see dos/newcontent.h for how it is
// compared and buffered). The new file is made, unless the locked file has
// more than one hard link (errno EMLINK), in the file's directory,
// unnamed (O_TMPFILE) where the file system allows, else under a unique
// hidden name (".prfmod-" and random characters, created exclusively). It
// either takes the locked file's place (commit) or is removed again
// (discard, or destruction). Writes also fail once the process's file-size
// limit would be passed, which is refused before the host would raise
// SIGXFSZ.
class Replacement : public NewContent {
 public:
  Replacement() = default;
  // Discards the new file unless it was committed.
  ~Replacement() override;

  // Starts the new content of `target`, which must stay locked until the
  // commit or the discard. Returns false when no buffer can be had.
  [[nodiscard]] bool create(const LockedFile& target);

  // Ends the content. When it equals the locked file byte for byte, does
  // nothing more and returns true. Otherwise puts it in the locked file's
  // place: flushes the buffer, gives the new file the locked file's owner
  // and group, extended attributes (its ACL among them) and permission
  // bits, checks that they took, syncs the file, names it, renames it over
  // the locked file's name in one step and syncs the directory. Returns
  // false when any step fails; when that was a step before the rename, the
  // new file is removed and the locked file is untouched. Only when the
  // directory sync fails is the new content already in place.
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

  // Closes and removes the new file, if any.
  void discard();

 private:
  long read_old(char* buf, std::size_t len, std::uintmax_t offset) override;
  bool make_file() override;
  bool write_new(const char* data, std::size_t len) override;
  bool carry_attributes();
  bool take_name();
  bool still_in_place() const;
  void hold_signals();
  void release_signals();

  const LockedFile* target_ = nullptr;
  Fd fd_;
  std::string named_;  // the new file's name in the directory, while it has one

  rlim_t size_limit_ = RLIM_INFINITY;  // the process's file-size limit
  std::uintmax_t size_ = 0;            // bytes handed to the host so far
  std::uintmax_t synced_ = 0;          // bytes whose writing to the disk has been started

  bool holding_ = false;
  sigset_t saved_mask_;
};

}  // namespace prfmod::dos

#endif  // !_WIN32
#endif  // PRFMOD_DOS_REPLACE_H_
