// Host layer: reading DOS text.
//
// One reader serves profiles, the writer's copy and command files alike. It
// keeps the DOS text rules: every CR (0x0D) is dropped wherever it stands,
// the first Ctrl-Z (0x1A) ends the data, LF (0x0A) ends a line and belongs to
// none, a last line without an LF is a line, and a read error counts as the
// end of the data. NUL bytes are delivered as ordinary characters; whether
// any came before the end of the data is on record (saw_nul). The file is
// read in large blocks.
#ifndef PRFMOD_DOS_TEXTFILE_H_
#define PRFMOD_DOS_TEXTFILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace dos {

class TextReader {
 public:
  // The longest line the profile reader takes in one piece.
  static constexpr std::size_t kPieceChars = 255;

  TextReader();
  ~TextReader();
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // Opens the DOS path `dos_path` for reading. Returns false, creating
  // nothing, when it cannot be opened or names neither a regular file nor a
  // pipe (a directory or a device has no text to give); such a path is
  // never opened, since opening a device can have effects of its own. Never
  // blocks on a FIFO without a writer: that reads as empty.
  [[nodiscard]] bool open(const char* dos_path);

  // Reads from `fd`, an open descriptor that the reader now owns.
  void adopt(int fd);

  // Closes the file; further reads find the end of the data. Also done by the
  // destructor.
  void close();

  // Reads the next piece of the current line into `buf`, as fgets does with
  // a buffer of max + 1 bytes: characters (CRs dropped) up to the next LF,
  // which is consumed and not stored, but at most `max` of them. Stores the
  // count in `*len` and NUL-terminates `buf` (which needs max + 1 bytes).
  // `*line_ended` tells whether the piece ends its line (an LF was consumed
  // or the data ended); when false, the rest of the line follows in the next
  // pieces, and a following false result means the data ended it. A line
  // of exactly `max` characters that ends with an LF thus ends with an empty
  // piece. Returns false, storing an empty text, when the data has ended
  // before any character or LF was read.
  bool read_piece(char* buf, std::size_t max, std::size_t* len, bool* line_ended);

  // Passes over whole pieces, as read_piece with max kPieceChars would
  // deliver them, until the next piece begins with `c`; that piece is left to
  // be read. Returns false when the data ends first. Much faster than reading
  // every piece: most lines are stepped over without being copied.
  bool skip_to_piece_starting_with(char c);

  // Reads one whole line, of any length, into `line`. Returns false at the
  // end of the data, as read_piece does.
  bool read_line(std::string& line);

  // Hands out the rest of the data as it stands in the file, one block at a
  // time, for a caller that copies it whole: `*data` points at `*len` bytes
  // (at least 1) inside the reader, valid until the next read. CRs and LFs
  // are still in them; the data still ends at the first Ctrl-Z, and NUL
  // bytes are on record as for read_piece. Takes over where the last
  // read_piece stopped, even in the middle of a line. Returns false at the
  // end of the data.
  bool read_raw(const char** data, std::size_t* len);

  // Gives back the last `len` bytes that the last read_raw handed out, so
  // that the next read starts with them. Valid only right after read_raw,
  // with `len` no more than it gave.
  void unread(std::size_t len) { pos_ -= len; }

  // How many bytes of the data (CRs included) have been taken so far.
  std::uintmax_t offset() const { return base_ + pos_; }

  // Whether a read failed. A failed read also ends the data.
  bool error() const { return error_; }

  // Whether a NUL byte stood in the data read so far (before any Ctrl-Z).
  bool saw_nul() const { return saw_nul_; }

 private:
  bool fill();

  int fd_;
  char* buf_;
  std::uintmax_t base_;  // bytes of the data before the current block
  std::size_t pos_;
  std::size_t end_;
  bool at_end_;  // no more data will come from the file
  bool error_;
  bool saw_nul_;
};

// Whether the `len` bytes at `data` would be written unchanged as DOS text:
// every CR in them is followed by an LF and every LF follows a CR. A CR as
// the last byte or an LF as the first one cannot be judged and gives false.
bool is_dos_text(const char* data, std::size_t len);

}  // namespace dos

#endif  // PRFMOD_DOS_TEXTFILE_H_
