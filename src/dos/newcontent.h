// Host layer: the new content of a locked file on its way to the disk, the
// part of a replacement that every host shares.
//
// As long as the content written equals the locked file's own bytes,
// nothing is created: a change that changes nothing leaves the file alone,
// with its times (and, on POSIX hosts, its inode). At the first byte that
// differs, the host makes the new file, the equal part is copied into it,
// and from then on the content goes to it through a large buffer. The host's
// Replacement adds the three calls below that touch files, and what a
// commit does with the new file.
#ifndef PRFMOD_DOS_NEWCONTENT_H_
#define PRFMOD_DOS_NEWCONTENT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dos/blocks.h"

namespace prfmod::dos {

class NewContent {
 public:
  NewContent(const NewContent&) = delete;
  NewContent& operator=(const NewContent&) = delete;

  // Appends `len` bytes. Returns false once anything has failed (the new
  // file cannot be made or written, or the locked file cannot be read to
  // compare); every later call fails too.
  [[nodiscard]] bool write(const char* data, std::size_t len) {
    if (len <= room_) {
      // Before the first byte that differs there is no buffer at all, and
      // memcpy may not be handed a null pointer even for no bytes.
      if (len != 0) std::memcpy(buf_ + used_, data, len);
      used_ += len;
      room_ -= len;
      return true;
    }
    return write_slow(data, len);
  }

  // Appends `count` copies of the byte pair CR LF.
  [[nodiscard]] bool write_line_ends(std::uintmax_t count) {
    if (count == 1 && room_ >= 2) {
      buf_[used_++] = '\r';
      buf_[used_++] = '\n';
      room_ -= 2;
      return true;
    }
    return write_many_line_ends(count);
  }

 protected:
  NewContent() = default;
  virtual ~NewContent();

  // Starts new content, compared from the locked file's first byte on.
  // Returns false when no buffer can be had.
  [[nodiscard]] bool start();

  // Ends the content. Returns true with `*unchanged` set when it equals the
  // locked file byte for byte (no new file was made); true with
  // `*unchanged` clear once all of it has been handed to write_new; false
  // when anything failed.
  [[nodiscard]] bool finish(bool* unchanged);

  // Records a failure: this and every later write fail. Returns false.
  bool fail();

  // The new file is gone: later writes fail until the next start().
  void stop();

  bool failed() const { return failed_; }

  // Reads at most `len` bytes of the locked file at `offset` into `buf`,
  // leaving every other reader's position alone. Returns the count, 0 at
  // the end of the file, or -1 on a read error.
  virtual long read_old(char* buf, std::size_t len, std::uintmax_t offset) = 0;
  // Makes the new file, empty. Returns false when it cannot.
  virtual bool make_file() = 0;
  // Writes all `len` bytes to the new file, or returns false.
  virtual bool write_new(const char* data, std::size_t len) = 0;

 private:
  static constexpr std::size_t kBufSize = kWriteBuffer;
  static constexpr std::size_t kCompareSize = kCompareBlock;

  bool write_slow(const char* data, std::size_t len);
  bool write_many_line_ends(std::uintmax_t count);
  bool matches(const char*& data, std::size_t& len);
  bool load(std::uintmax_t offset);
  bool diverge();
  bool flush();

  bool failed_ = false;
  bool writing_ = false;  // the new file exists and takes the content

  // The bytes written so far all equal the locked file's first same_ bytes.
  bool comparing_ = false;
  std::uintmax_t same_ = 0;
  char* cmp_ = nullptr;  // the locked file's bytes from cmp_off_ on
  std::uintmax_t cmp_off_ = 0;
  std::size_t cmp_len_ = 0;

  char* buf_ = nullptr;
  std::size_t used_ = 0;
  std::size_t room_ = 0;  // free bytes in buf_ while writes may go there; else 0
};

}  // namespace prfmod::dos

#endif  // PRFMOD_DOS_NEWCONTENT_H_
