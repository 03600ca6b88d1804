// Windows host layer: replacing a file safely.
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
#ifndef PRFMOD_DOS_WIN_REPLACE_H_
#define PRFMOD_DOS_WIN_REPLACE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "dos/fd.h"
#include "dos/newcontent.h"

namespace prfmod::dos {

// How long a writer waits for another process's lock on a profile before it
// gives up, in milliseconds.
constexpr unsigned kLockWaitMs = 20000;

// A file held for rewriting: the regular file that a path names, open for
// reading and locked.
class LockedFile {
 public:
  LockedFile();
  // Closes the file, which releases the lock.
  ~LockedFile();
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  // Opens the file that the DOS path `dos_path` names and waits, at most
  // kLockWaitMs, for its lock. Another writer may have replaced the file
  // while this one waited; the name is then opened again and the new file
  // locked. Returns false, having created and changed nothing, when the path
  // names no regular file (a directory or a device is not opened), when the
  // file cannot be opened, when the lock does not come in time, or when the
  // file is replaced again each time it has been locked (ERROR_RETRY).
  [[nodiscard]] bool open(const char* dos_path);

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

  void* handle_;
  std::wstring path_;
  std::string name_;
  unsigned long attributes_;
  std::uint64_t created_;
  unsigned long links_;  // hard links, read once the lock was held
};

// The new content of a locked file (see dos/newcontent.h for how it is
// compared and buffered). The new file is a hidden temporary file in the
// same directory. It either takes the locked file's place (commit) or is
// removed again (discard, or destruction).
class Replacement : public NewContent {
 public:
  Replacement();
  // Discards the temporary file unless it was committed.
  ~Replacement() override;

  // Starts the new content of `target`, which must stay locked until the
  // commit or the discard. Returns false when no buffer can be had.
  [[nodiscard]] bool create(const LockedFile& target);

  // Ends the content. When it equals the locked file byte for byte, does
  // nothing more and returns true. Otherwise puts it in the place of the
  // locked file (`target` below): flushes the buffer and the file to the
  // disk, gives the file `target`'s ACL, creation time and attributes, and
  // renames it over `target` in one step; a read-only `target` is made
  // writable for that and read-only again afterwards. Returns false when
  // any step fails (writes already fail when the temporary file cannot be
  // created, or when `target` has streams besides its data); when that was
  // a step before the rename, the temporary file is removed and `target` is
  // as it was, byte for byte, with its attributes. Only when the read-only
  // attribute cannot be set again is the new content already in place.
  [[nodiscard]] bool commit();

  // Closes and removes the temporary file, if any.
  void discard();

  // The temporary file's full path in UTF-8; empty when there is none.
  const std::string& name() const { return name_; }

 private:
  long read_old(char* buf, std::size_t len, std::uintmax_t offset) override;
  bool make_file() override;
  bool write_new(const char* data, std::size_t len) override;
  bool carry(const LockedFile& target);
  bool rename_over(const LockedFile& target);
  bool replace_file(const LockedFile& target);
  bool replace(const LockedFile& target);

  const LockedFile* target_;
  void* handle_;
  std::wstring path_;
  std::string name_;
};

}  // namespace prfmod::dos

#endif  // PRFMOD_DOS_WIN_REPLACE_H_
