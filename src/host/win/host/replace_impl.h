// Windows host layer: replacing a file safely (included by host/replace.h).
//
// A profile is never written in place. Its writer locks it, writes the new
// content into a hidden temporary file beside it, flushes that to the disk,
// gives it the profile's ACL, creation time and attributes, and renames it
// over the profile in one step with POSIX semantics (Windows 10 1709 and
// later, on NTFS), which open handles of readers and waiting writers do not
// hinder: the profile's name holds the old content or the new one, whole,
// at every moment. A profile with streams besides its data, which the
// rename would drop, is not rewritten. Where the system has no such rename
// (older systems, FAT volumes, Wine), ReplaceFileW puts the new file in
// place instead; it is a sequence of renames, and for an instant the name
// holds no file.
// Writers of this program take turns through an exclusive byte-range lock
// on a byte far past the end of the profile, so readers, which take no
// lock, are never kept out. The wait for that lock is bounded.
#ifndef PRFMOD_HOST_WIN_REPLACE_IMPL_H_
#define PRFMOD_HOST_WIN_REPLACE_IMPL_H_

#include <cstddef>
#include <cstdint>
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
// reading and, once a change to it is certain, locked.
class LockedFile {
 public:
  LockedFile();
  // Closes the file, which releases the lock.
  ~LockedFile();
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  // What lock() found.
  enum class Lock {
    kHeld,      // the lock is held and the name still leads to the file
    kReplaced,  // another writer put a new file in its place: open again
    kFailed,    // no lock (ERROR_TIMEOUT when the wait ran out)
  };

  // Opens the file that the DOS path `dos_path` names and waits, at most
  // kLockWaitMs, for its lock. Another writer may have replaced the file
  // while this one waited; the name is then opened again and the new file
  // locked. Returns false, having created and changed nothing, when the path
  // names no regular file (a directory or a device is not opened), when the
  // file cannot be opened, when the lock does not come in time, or when the
  // file is replaced again each time it has been locked, `max_rounds` times
  // in a row (ERROR_RETRY).
  [[nodiscard]] bool open(const char* dos_path, int max_rounds = kMaxLockRounds);

  // Opens the file as open() does, but takes no lock: a caller that may
  // find that it has nothing to change keeps other writers waiting for
  // nothing. It takes the lock with lock() before it changes anything.
  [[nodiscard]] bool open_unlocked(const char* dos_path);

  // Takes the lock on the file opened, waiting at most kLockWaitMs, and
  // checks that its name still leads to it; its attributes are read again.
  // On kReplaced and kFailed the file is closed.
  Lock lock();

  // Whether the lock is held.
  bool locked() const { return locked_; }

  // Whether `other` holds the same file.
  bool is_same_file_as(const LockedFile& other) const {
    return volume_ == other.volume_ && index_ == other.index_;
  }

  // The full path of the locked file, in UTF-8. Empty before a successful
  // open.
  const std::string& name() const { return name_; }

  // The locked file's attributes (FILE_ATTRIBUTE_*), read once the lock was
  // held.
  unsigned long attributes() const { return attributes_; }

  // The locked file's creation time, as a FILETIME in one number.
  std::uint64_t created() const { return created_; }

  // A new descriptor for reading the locked file from its start, with a
  // file position of its own. None when it cannot be made.
  Fd reopen() const;

 private:
  friend class Replacement;
  void close();
  bool read_info();
  Lock lock_until(unsigned long long deadline);

  void* handle_;
  mutable void* second_;  // opened with handle_, for the first reopen()
  std::wstring path_;
  std::string name_;
  unsigned long attributes_;
  std::uint64_t created_;
  unsigned long links_;  // hard links
  unsigned long volume_;
  std::uint64_t index_;
  bool locked_;
};

// Where new content goes.
enum class Sink {
  kFile,    // a new file that takes the locked file's place (commit)
  kCheck,   // nowhere: commit() only tells whether a change would be made
  kMemory,  // an unnamed temporary file, handed over by take_content()
};

// The new content of a locked file (see text/newcontent.h for how it is
// compared and buffered). Until the first byte that differs, nothing is
// made and the file need not be locked: the lock is taken there (and the
// content must be made again from the start when the file turns out to
// have been replaced meanwhile: replaced()). For Sink::kFile the new file
// is a hidden temporary file in the same directory; it either takes the
// locked file's place (commit) or is removed again (discard, or
// destruction). For Sink::kCheck and Sink::kMemory, what a commit of a
// change would meet and the content cannot show (more than one hard link,
// streams besides the data) is judged there instead, and nothing is made
// beside the file: Sink::kMemory writes to a temporary file in the
// system's temporary folder that is deleted when it is closed.
class Replacement : public NewContent {
 public:
  Replacement();
  // Discards the temporary file unless it was committed.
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
  // lock at the first difference asks the host for anything.
  [[nodiscard]] bool start_content(LockedFile& target, Sink sink, std::string_view old, std::string* made);

  // Ends the content and makes ready to put it in place: for Sink::kFile,
  // flushes the buffer and the file to the disk and gives the file
  // `target`'s ACL, creation time and attributes. `*unchanged` tells
  // whether the content equals the locked file's (then nothing was made and
  // commit() does nothing). Returns false when any step fails; the
  // temporary file is then removed and `target` is as it was.
  [[nodiscard]] bool prepare(bool* unchanged);

  // Ends the content (prepare(), unless done). When it equals the locked
  // file byte for byte, does nothing more and returns true. For Sink::kFile,
  // otherwise renames it over `target` in one step; a read-only `target` is
  // made writable for that and read-only again afterwards. For the other
  // sinks there is nothing more to do. Returns false when any step fails
  // (writes already fail when the temporary file cannot be created, or when
  // `target` has streams besides its data); when that was a step before the
  // rename, the temporary file is removed and `target` is as it was, byte
  // for byte, with its attributes. Only when the read-only attribute cannot
  // be set again is the new content already in place.
  [[nodiscard]] bool commit();

  // Whether the content equals the locked file's; valid after prepare().
  bool unchanged() const { return unchanged_; }

  // Whether the last failure was the locked file found replaced when the
  // lock came: the content must be made again from the file now named.
  bool replaced() const { return replaced_; }

  // Sink::kMemory, after commit(): the new content, to be read with
  // read_at or reread; none when it was unchanged.
  Fd take_content();

  // Closes and removes the temporary file, if any.
  void discard();

  // The temporary file's full path in UTF-8; empty when there is none.
  const std::string& name() const { return name_; }

  // A check makes nothing.
  bool discards_content() const override { return sink_ == Sink::kCheck; }

 private:
  long read_old(char* buf, std::size_t len, std::uintmax_t offset) override;
  bool make_file() override;
  bool write_new(const char* data, std::size_t len) override;
  bool take_lock();
  bool judge_commit();
  bool make_memory_file();
  bool carry(const LockedFile& target);
  bool rename_over(const LockedFile& target);
  bool replace_file(const LockedFile& target);
  bool replace(const LockedFile& target);

  LockedFile* target_;
  Sink sink_;
  int source_;
  const char* old_ = nullptr;  // the bytes compared with, when in memory
  std::size_t old_len_ = 0;
  std::string* made_ = nullptr;  // where Sink::kMemory content goes, when in memory
  void* handle_;
  std::wstring path_;
  std::string name_;
  bool prepared_;
  bool unchanged_;
  bool replaced_;
};

// A new descriptor for reading the file that `fd` refers to, from its
// start and with a file position of its own. None when it cannot be made.
Fd reread(int fd);

// An unnamed file for content that never gets a name, open for reading
// and writing: in memory where the host allows. None when it cannot be
// made.
Fd memory_file();

// Writes all `len` bytes to the file `fd` at its file offset. False when
// it cannot.
bool write_all(int fd, const char* data, std::size_t len);

// Reads at most `len` bytes of the file `fd` at `offset`. Returns the
// count, 0 at its end, -1 on an error.
long read_at(int fd, char* buf, std::size_t len, std::uintmax_t offset);

}  // namespace prfmod::dos

#endif  // PRFMOD_HOST_WIN_REPLACE_IMPL_H_
