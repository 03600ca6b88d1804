// Host layer: the new content of a locked file on its way to the disk, the
// part of a replacement that every host shares.
//
// As long as the content written equals the locked file's own bytes,
// nothing is created: a change that changes nothing leaves the file alone,
// with its times (and, on POSIX hosts, its inode). What the writer only
// normalises counts as equal too: Ctrl-Z characters that end the old file,
// CRs after its last line end, one line end that the new one adds after a last line that had none (CRs
// that end that line begin it), and a line end written in another form
// than the old file's (a run of CRs ending at an LF, or a lone LF, is one
// line end whatever its CRs). At the first byte that differs, the host
// makes the new file, the equal part is copied into it (its line ends in
// the new content's form), and from then on the content goes to it through
// a large buffer. The host's Replacement adds the three calls below that
// touch files, and what a commit does with the new file.
#ifndef PRFMOD_TEXT_NEWCONTENT_H_
#define PRFMOD_TEXT_NEWCONTENT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/blocks.h"

namespace prfmod::dos {

// The step of a replacement that failed, for a caller that says why.
enum class Step {
  kNone,
  kLock,     // taking the lock (or the file was replaced meanwhile)
  kRead,     // reading the old content
  kFolder,   // making, naming or renaming the new file in the folder
  kWrite,    // writing the new content
  kOwner,    // carrying the owner and group
  kAcl,      // carrying the ACL or the permission bits
  kAttrs,    // carrying the extended attributes (or, on Windows, the attributes)
  kSync,     // syncing the new file
  kDirSync,  // syncing the folder after the rename: the new content is in place
  kMemory,   // a buffer could not be had
};

// Bytes of the locked file that a reader of it holds at the moment.
class HeldBytes {
 public:
  // Stores where `*len` bytes of the file from offset `*at` on stand now;
  // false when there are none to be had.
  virtual bool old_bytes(const char** data, std::size_t* len, std::uintmax_t* at) const = 0;

 protected:
  ~HeldBytes() = default;
};

class NewContent {
 public:
  NewContent(const NewContent&) = delete;
  NewContent& operator=(const NewContent&) = delete;

  // Appends `len` bytes. The content ends all its lines alike (as the
  // writer does): the part equal to the locked file is copied from it with
  // its line ends in that one form. Returns false once anything has failed
  // (the new file cannot be made or written, or the locked file cannot be
  // read to compare); every later call fails too.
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

  // Appends the `len` bytes at `data`, which are the locked file's own
  // bytes from offset `at` on, as a reader of it handed them out. While the
  // content equals the file up to `at`, they need not be compared (nor
  // read from the file again).
  [[nodiscard]] bool write_own(const char* data, std::size_t len, std::uintmax_t at) {
    if (comparing_ && at == same_ && !failed_ && !over_ && pending_crs_ == 0) {
      same_ += len;
      return true;
    }
    return write(data, len);
  }

  // Compares with the bytes that `held` holds where it holds them, rather
  // than read them from the file again. Null: none.
  void compare_with(const HeldBytes* held) { held_ = held; }

  // Tells how the text is encoded: in units of `unit` bytes (1, or 2 for
  // UTF-16), big-endian when `big_endian`. Only the ends of the content
  // that count as equal depend on it. Call it before the first write.
  void set_text_form(int unit, bool big_endian) {
    unit_ = unit;
    big_endian_ = big_endian;
  }

  // The step that failed, once a call has returned false.
  Step failed_step() const { return step_; }

  // Whether the content differs from the locked file's so far (the host has
  // been asked for the new file).
  bool diverged() const { return !comparing_; }

  // Appends `count` line ends: CR LF each, or LF after use_lf(true).
  [[nodiscard]] bool write_line_ends(std::uintmax_t count) {
    if (count == 1 && room_ >= 2) {
      if (!lf_) buf_[used_++] = '\r';
      buf_[used_++] = '\n';
      room_ -= lf_ ? 1 : 2;
      return true;
    }
    return write_many_line_ends(count);
  }

  // Says that the rest of the content is the locked file's own rest from
  // where the content written so far ends, copied as the writer copies it:
  // equal to it but for what the writer normalises. When the content has
  // not differed so far, that makes it complete and equal (finish() finds
  // it unchanged, and no more need be written): returns whether so. The
  // caller must still judge that rest for what a copy would refuse.
  [[nodiscard]] bool rest_is_old() {
    if (!comparing_ || failed_ || over_ || pending_crs_ > 0) return false;
    rest_is_old_ = true;
    return true;
  }

  // Whether content once it differs goes nowhere, so that only whether it
  // differs counts: a caller may then leave out what follows a difference.
  virtual bool discards_content() const { return false; }

  // Whether write_line_ends writes a lone LF rather than CR LF.
  void use_lf(bool yes) { lf_ = yes; }

  // Whether the locked file, from byte `start` on, holds an LF and no CR:
  // in code units of `unit` bytes (1, or 2 for UTF-16, big-endian when
  // `big_endian`). Call it before the first write. Returns false, the
  // content failed, when the file cannot be read.
  [[nodiscard]] bool old_has_lf_only(std::uintmax_t start, std::size_t unit, bool big_endian, bool* yes);

 protected:
  NewContent() = default;
  virtual ~NewContent();

  // Starts new content, compared from the locked file's first byte on.
  // Returns false when no buffer can be had.
  [[nodiscard]] bool start();

  // Ends the content. Returns true with `*unchanged` set when it equals the
  // locked file, byte for byte or but for what the writer normalises (no
  // new file was made); true with `*unchanged` clear once all of it has
  // been handed to write_new; false when anything failed.
  [[nodiscard]] bool finish(bool* unchanged);

  // Records a failure: this and every later write fail. Returns false.
  bool fail();

  // The new file is gone: later writes fail until the next start().
  void stop();

  bool failed() const { return failed_; }

  // Records the step that is being taken, for failed_step().
  void at_step(Step step) { step_ = step; }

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
  bool write_lfs(std::uintmax_t count);
  bool matches(const char*& data, std::size_t& len);
  bool held_by_reader(const char** old, std::size_t* room, std::uintmax_t* from) const;
  bool overhang(const char* data, std::size_t len);
  bool only_line_end_start_from(std::uintmax_t offset);
  bool ends_open_line(std::uintmax_t at);
  bool unit_is(const char* at, char c) const;
  bool is_line_end(const char* data, std::size_t len) const;
  bool step_to_difference(const char*& data, std::size_t& len, const char* old);
  bool line_ends_agree(const char*& data, std::size_t& len);
  bool end_pending_line_end(const char*& data, std::size_t& len);
  bool same_line_end_form(std::uintmax_t form);
  bool old_unit_is(std::uintmax_t at, char c);
  long read_fully(char* buf, std::size_t len, std::uintmax_t offset);
  std::uintmax_t crs_before(std::uintmax_t at);
  bool copy_equal_part();
  bool copy_with_line_ends();
  bool load(std::uintmax_t offset, std::size_t most = kCompareSize);
  bool diverge();
  bool flush();

  bool failed_ = false;
  bool writing_ = false;  // the new file exists and takes the content
  Step step_ = Step::kNone;
  int unit_ = 1;
  bool big_endian_ = false;
  bool lf_ = false;  // line ends are a lone LF

  // The bytes written so far all equal the locked file's first same_ bytes.
  bool comparing_ = false;
  std::uintmax_t same_ = 0;
  const HeldBytes* held_ = nullptr;
  char* cmp_ = nullptr;  // the locked file's bytes from cmp_off_ on
  std::uintmax_t cmp_off_ = 0;
  std::size_t cmp_len_ = 0;
  // Bytes written past the point from which the old file holds nothing but
  // Ctrl-Z: the start of a line end, which may still count as equal.
  char overhang_[4] = {};
  std::size_t overhang_len_ = 0;
  bool over_ = false;         // the old file's rest from same_ on is CRs, then Ctrl-Z, alone
  bool rest_is_old_ = false;  // the rest is the old file's own: see rest_is_old()
  // Line ends that are equal only as line ends: how many, and the CRs of
  // the new content's form of them (all alike, or the copy could not
  // re-derive them). While a new line end is not yet complete (its CRs
  // went past a write), pending_crs_ counts the CRs written past same_,
  // where the old file holds an LF.
  std::uintmax_t relaxed_ends_ = 0;
  std::uintmax_t end_form_ = 0;
  std::uintmax_t pending_crs_ = 0;

  char* buf_ = nullptr;
  std::size_t used_ = 0;
  std::size_t room_ = 0;  // free bytes in buf_ while writes may go there; else 0
};

}  // namespace prfmod::dos

#endif  // PRFMOD_TEXT_NEWCONTENT_H_
