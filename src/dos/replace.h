// Host layer: replacing a file safely.
//
// A profile is never written in place. Its writer locks it, writes the new
// content into a temporary file beside it and then renames that file over it
// in one step, so that at every moment the profile's name holds either the
// old content or the new content, whole, also after a crash. Writers of this
// program take turns through an exclusive flock(2) on the profile; readers
// take no lock and need none.
#ifndef PRFMOD_DOS_REPLACE_H_
#define PRFMOD_DOS_REPLACE_H_

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace dos {

// A file held for rewriting: the regular file that a path names (symbolic
// links followed to their final target), open for reading and locked.
class LockedFile {
 public:
  LockedFile();
  // Closes the file, which releases the lock.
  ~LockedFile();
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  // Opens the file that the DOS path `dos_path` names and waits for its
  // exclusive lock. Another writer may have replaced the file while this
  // one waited; the name is then looked up again and the new file locked.
  // Returns false, having created and changed nothing, when the path names
  // no file, or something other than a regular file (a directory, FIFO or
  // device is neither opened nor waited on), or when the file cannot be
  // opened or locked.
  [[nodiscard]] bool open(const char* dos_path);

  // The host name of the locked file, symbolic links resolved: the name its
  // replacement must take. Empty before a successful open.
  const std::string& name() const { return name_; }

  // The file's status, taken once the lock was held.
  const struct stat& status() const { return st_; }

  // A new close-on-exec descriptor for reading the locked file; the caller
  // owns and closes it. Returns -1 when none can be made.
  int reopen() const;

 private:
  void close();

  int fd_;
  std::string name_;
  struct stat st_;
};

// The new content of a locked file: a temporary file created exclusively in
// the same directory (its name starts with a dot, so listings do not show
// it), written through a large buffer. It either takes the file's place
// (commit) or is removed again (discard, or destruction).
class Replacement {
 public:
  Replacement();
  // Discards the temporary file unless it was committed.
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // Creates the temporary file beside `target`. Returns false, leaving no
  // file, when it cannot be created or no buffer can be had.
  [[nodiscard]] bool create(const LockedFile& target);

  // Appends `len` bytes. Returns false once any write has failed (a full
  // disk, an I/O error, the process's file-size limit, which is refused
  // before the host would raise SIGXFSZ); every later call fails too.
  [[nodiscard]] bool write(const char* data, std::size_t len) {
    if (len <= kBufSize - used_ && !failed_) {
      std::memcpy(buf_ + used_, data, len);
      used_ += len;
      return true;
    }
    return write_through(data, len);
  }

  // Appends `count` copies of the byte pair CR LF.
  [[nodiscard]] bool write_line_ends(std::uintmax_t count) {
    if (count == 1 && used_ + 2 <= kBufSize && !failed_) {
      buf_[used_++] = '\r';
      buf_[used_++] = '\n';
      return true;
    }
    return write_many_line_ends(count);
  }

  // Puts the written content in `target`'s place: flushes the buffer, gives
  // the file `target`'s permission bits (and its owner and group where the
  // host allows), syncs it to the disk, renames it over `target`'s name in
  // one step and syncs the directory. Returns false when any step fails;
  // when that was a step before the rename, the temporary file is removed
  // and `target` is untouched. Only when the directory sync fails is the
  // new content already in place.
  [[nodiscard]] bool commit(const LockedFile& target);

  // Closes and removes the temporary file, if any.
  void discard();

  // The temporary file's host name; empty when there is none.
  const std::string& name() const { return name_; }

 private:
  static constexpr std::size_t kBufSize = 1 << 20;

  bool write_through(const char* data, std::size_t len);
  bool write_many_line_ends(std::uintmax_t count);
  bool flush();
  bool write_fd(const char* data, std::size_t len);

  int fd_;
  std::string name_;
  char* buf_;
  std::size_t used_;
  bool failed_;
  rlim_t size_limit_;  // the process's file-size limit, or RLIM_INFINITY
  std::uintmax_t size_;  // bytes handed to the host so far
  std::uintmax_t synced_;  // bytes whose writing to the disk has been started
};

}  // namespace dos

#endif  // PRFMOD_DOS_REPLACE_H_
