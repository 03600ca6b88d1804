// Host layer: reading DOS text.
//
// One reader serves profiles, the writer's copy and command files alike. It
// keeps the DOS text rules: every CR (0x0D) is dropped wherever it stands,
// the first Ctrl-Z (0x1A) ends the data, LF (0x0A) ends a line and belongs to
// none, a last line without an LF is a line, and a read error counts as the
// end of the data. A byte-order mark at the very start of the file is no
// text: it is passed over, and kept on record for a writer to put back. A
// UTF-16 mark also says that the file's text is UTF-16: it is decoded to
// UTF-8 as it is read, and the text rules and everything this reader hands
// out or counts apply to the decoded text (U+000D is the CR that is dropped,
// U+001A the Ctrl-Z, U+0000 a NUL). NUL bytes are delivered as ordinary
// characters; whether any came before the end of the data is on record
// (saw_nul). The file is read in large blocks.
#ifndef PRFMOD_TEXT_TEXTFILE_H_
#define PRFMOD_TEXT_TEXTFILE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "host/textsource.h"
#include "text/utf16.h"

namespace prfmod::dos {

// What the writer's copy would lose or change in a file, and where the
// first of it stands.
struct Refusal {
  enum Kind {
    kNone,
    kNul,          // a NUL before the end of the data
    kUtf16NoMark,  // the same, in a file whose start reads as UTF-16 without its mark
    kAfterEnd,     // a byte other than Ctrl-Z after the first Ctrl-Z
    kStrayCr,      // a CR that is not part of a line end
    kBadUtf16,     // malformed UTF-16
  };
  Kind kind = kNone;
  // Bytes of the file before it; -1 where that cannot be told (UTF-16,
  // whose text is counted decoded).
  std::int64_t offset = -1;
  // The line it stands in, from 1; 0 where that cannot be told.
  std::int64_t line = 0;
  // Where it stands, counted as TextReader::offset() counts (in the decoded
  // text, for UTF-16); UINTMAX_MAX for none.
  std::uintmax_t at = UINTMAX_MAX;
};

class TextReader {
 public:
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
  // Reads the bytes `text` as a file's, which must stay until the reader
  // closes.
  void adopt(std::string_view text);

  // Closes the file; further reads find the end of the data. Also done by the
  // destructor.
  void close();

  // Reads the next piece of the current line into `buf`: characters (CRs
  // dropped) up to the next LF, which is consumed and not stored, but at most
  // `max` of them. Stores the count in `*len` and NUL-terminates `buf` (which
  // needs max + 1 bytes). `*line_ended` tells whether the piece ends its
  // line: true when an LF was consumed, the data ended, or nothing but CRs
  // stood before the next LF (which is then consumed too); when false, the
  // line has more characters, for the next pieces or skip_rest_of_line.
  // Returns false, storing an empty text, when the data has ended before any
  // character or LF was read.
  bool read_piece(char* buf, std::size_t max, std::size_t* len, bool* line_ended);

  // Passes over the rest of the current line and its LF.
  void skip_rest_of_line();

  // Passes over whole lines until the next one whose first character (CRs
  // dropped) is `c`; that line is left to be read. With `after_blanks`,
  // blanks and tabs before `c` are passed over too, and the line is left
  // whole; a line that the block ends in with nothing but blanks, tabs and
  // CRs is left to be read as well, for the caller to judge. Call it at the
  // start of a line. Returns false when the data ends first. Much faster
  // than reading every line: lines are stepped over without being copied.
  bool skip_to_line_starting_with(char c, bool after_blanks = false);

  // The line that a read_piece of at most `max` characters would read whole
  // from here, judged without reading it: its text, inside the reader and
  // valid until the next read. False, with nothing stored, unless the block
  // holds the line and its LF, with no CR but those before the LF, in at
  // most `max` characters, and no NUL has stood in the data; the line is
  // then to be read.
  bool peek_line(std::size_t max, std::string_view* line) const;

  // Passes over the line that peek_line has just given as `line`, and its
  // line end.
  void pass_peeked_line(std::string_view line) {
    src_.pos = static_cast<std::size_t>(line.data() + line.size() - buf_);
    while (buf_[src_.pos] == '\r') ++src_.pos;
    ++src_.pos;  // the LF
  }

  // Reads one whole line, of any length, into `line`. Returns false at the
  // end of the data, as read_piece does.
  bool read_line(std::string& line);

  // Whether the line that the last read_line read holds a CR that is not
  // part of its line end: one that a character of the line follows, after
  // any further CRs. Dropping it joins what a CR-only line end would have
  // kept apart.
  bool line_has_stray_cr() const { return line_.stray_cr_before > line_.start; }

  // The reader's buffer, for a caller that copies the data as it stands in
  // the file (decoded, for UTF-16) a block at a time. peek_block shows the
  // data from where the last read stopped, even in the middle of a line, to
  // the end of the block, reading the next block first when this one is
  // used up: `*data` points at `*len` bytes (at least 1) inside the reader,
  // valid until the next peek_block or read. CRs and LFs are still in
  // them; the data still ends at the first Ctrl-Z, and NUL bytes are on
  // record as for read_piece. Returns false at the end of the data.
  // Nothing is taken until take(`len`) takes the first `len` of the bytes
  // shown, at most all of them.
  bool peek_block(const char** data, std::size_t* len);
  void take(std::size_t len) { src_.pos += len; }

  // How many bytes of the data (CRs included, a UTF-8 mark too; for UTF-16,
  // of the decoded text) have been taken so far.
  std::uintmax_t offset() const { return src_.base + src_.pos; }

  // The data of the block read last, as the file holds it: `*len` bytes
  // from offset `*at` of the file on, valid until the next read. False for
  // UTF-16, whose data is decoded.
  bool held_bytes(const char** data, std::size_t* len, std::uintmax_t* at) const {
    *data = buf_;
    *len = src_.end;
    *at = src_.base;
    return !src_.utf16;
  }

  // Whether the data from `from`, inside what the last peek_block showed,
  // to the end of its block is DOS text as is_dos_text judges it: known
  // from the pass that judged the block while look_for_lost_text is in
  // force. False where that pass cannot tell.
  bool dos_text_from(const char* from) const {
    return lost_.dos_text_at != nullptr && from >= lost_.dos_text_at && from < buf_ + src_.end &&
           *from != '\n';
  }

  // Whether a read failed. A failed read also ends the data.
  bool error() const { return src_.error; }

  // Whether a NUL byte stood in the data read so far (before any Ctrl-Z).
  bool saw_nul() const { return src_.saw_nul; }

  // Reads the start of the file, unless something has been read already,
  // and gives the encoding mark that the file begins with and that no read
  // delivers: a UTF-8 or UTF-16 byte-order mark, or none (kBytes).
  Mark read_encoding_mark();

  // Whether the UTF-16 read so far is malformed (an unpaired surrogate, or
  // an odd byte at the end of the file): its decoding would not encode back
  // to the same bytes. Each unpaired surrogate reads as U+FFFD and an odd
  // last byte is left out. While look_for_lost_text is in force, a file
  // whose data ends at a Ctrl-Z followed by nothing but Ctrl-Z is decoded
  // to its end, so that this covers all of it.
  bool malformed() const { return src_.decoder.malformed(); }

  // Where the first malformed stretch of UTF-16 read so far stands in the
  // decoded text, counted as offset() counts (past the end of the data when
  // it follows the Ctrl-Z); UINTMAX_MAX when there is none. The text before
  // it is exactly what the file holds: a caller that has taken the data up
  // to offset() took only such text while malformed_at() >= offset().
  std::uintmax_t malformed_at() const { return src_.decoder.malformed_at(); }

  // From now on, also looks for what the data holds that a copy made line
  // by line would lose: a CR that is not part of a line end (a run of CRs
  // that ends at an LF or at the end of the data is one), and any byte other
  // than Ctrl-Z after the first Ctrl-Z, for which the file is then read to
  // its end once the data has been taken. Call it before the first read.
  //
  // Such text, a NUL or malformed UTF-16 ends the data at the start of
  // the line that holds it: a copy stops there rather than write the rest
  // of a file it must refuse, and a caller that stops reading earlier sees
  // the same lines wherever the blocks of the file happen to end. (Text
  // after the first Ctrl-Z stands past the end of the data, which it does
  // not shorten.) A file whose length is far beyond
  // the room it takes on its disk (one with holes) is read through once
  // here, handing out nothing, and only then from its start, so that its
  // copy never costs more room than the file itself when it must be
  // refused.
  void look_for_lost_text();

  // The first thing that a copy would lose or change, found while
  // look_for_lost_text is in force; kind kNone when there is none.
  const Refusal& refusal() const { return lost_.refusal; }

  // How many bytes (of the decoded text, for UTF-16) the file holds from
  // its first Ctrl-Z on, once it has been read to its end while
  // look_for_lost_text is in force; 0 when it has no Ctrl-Z.
  std::uintmax_t ctrl_z_tail() const { return lost_.ctrl_z_tail; }

 private:
  bool fill();
  template <bool after_blanks>
  bool skip_to(char c);
  bool take_first_block(std::size_t* got);
  std::size_t take_block();
  std::size_t decode(std::size_t len);
  std::size_t read_block(char* to, std::size_t at_least);
  void read_past_end();
  void note_cr_run(const char* cr);
  void restart();
  void judge_block(std::size_t got);
  std::size_t line_start_before(std::uintmax_t at) const;
  void refuse(Refusal::Kind kind, std::uintmax_t at);

  // Kept from file to file: the descriptor and the buffers.
  int fd_ = -1;
  MemorySource mem_;       // read instead of fd_ once adopted
  char* buf_ = nullptr;    // the text of the current block
  char* raw_ = nullptr;    // the bytes of a UTF-16 file, before decoding
  long wait_left_ms_ = 0;  // how long reads may still wait for data

  // The source: where the reading stands in the file and its blocks.
  struct Source {
    std::uintmax_t base = 0;  // bytes of the data before the current block
    std::size_t pos = 0;
    std::size_t end = 0;
    Mark mark{Encoding::kBytes, "", 0};  // the encoding mark at the start
    Utf16Decoder decoder{false};
    bool utf16 = false;
    bool started = false;     // the first block has been read
    bool at_end = false;      // no more data will come from the file
    bool file_ended = false;  // the file has been read to its end (or a read failed)
    bool error = false;
    bool saw_nul = false;
    std::uintmax_t nul_at = 0;   // where the first NUL stands, once saw_nul
    std::uintmax_t next_at = 0;  // where the file's next block starts, counted as offset() counts
  };
  // The lines as read_piece and read_line take them.
  struct Lines {
    bool cr_run_open = false;  // a run of CRs that read_piece met ends the block
    // Where the latest character that read_piece found after a CR of its
    // line stands, counted as offset() counts; 0 for none.
    std::uintmax_t stray_cr_before = 0;
    std::uintmax_t start = 0;  // offset() when the last read_line began
  };
  // What look_for_lost_text looks for.
  struct LostText {
    bool looking = false;  // look_for_lost_text is in force
    bool cr_open = false;  // the data read so far ends in a run of CRs
    bool stray_cr = false;
    bool tail_unread = false;  // bytes after the first Ctrl-Z are still in the file
    bool text_after_end = false;
    std::uintmax_t ctrl_z_tail = 0;
    // The LFs in the data before the current block, and where the run of
    // CRs that ends the block before it began.
    std::uintmax_t lines = 0;
    std::uintmax_t cr_run_at = 0;
    // The LFs of the current block, not yet in `lines`, and where the DOS
    // text that runs to the block's end begins (null: none does).
    std::uintmax_t block_lfs = 0;
    const char* dos_text_at = nullptr;
    // Where the first stray CR and the first byte after the Ctrl-Z that is
    // not one stand, once stray_cr or text_after_end.
    std::uintmax_t stray_cr_at = 0;
    std::uintmax_t after_end_at = 0;
    Refusal refusal;

    bool check_line_ends(const char* from, const char* end, std::uintmax_t from_at, bool last);
    void check_after_ctrl_z(const char* from, const char* to, std::uintmax_t from_at);
  };
  Source src_;
  Lines line_;
  LostText lost_;
};

// The line that starts at `line`, inside data that ends at `end`, when the
// data holds the whole line and its LF, with no CR but one before the LF,
// in at most `max` characters: its text goes to `*text`, and the end of
// the line (after its LF) is returned. Null otherwise.
const char* whole_line(const char* line, const char* end, std::size_t max, std::string_view* text);

// Hands the bytes of [from, to) but their CRs to `put(text, len)`, one
// stretch between CRs at a time and in order (a stretch may be empty), as
// the text rules drop every CR. Stops at the first call that returns false;
// returns whether none did.
template <typename Put>
bool for_each_without_cr(const char* from, const char* to, Put put) {
  while (from < to) {
    const char* cr = static_cast<const char*>(std::memchr(from, '\r', static_cast<std::size_t>(to - from)));
    const char* stop = cr ? cr : to;
    if (!put(from, static_cast<std::size_t>(stop - from))) return false;
    from = cr ? cr + 1 : to;
  }
  return true;
}

// What one pass over text tells a writer: its LFs, whether it is DOS text
// (is_dos_text), whether it holds a CR that a byte other than CR and LF
// follows (has_stray_cr), and whether it holds a NUL.
struct TextScan {
  std::uintmax_t lfs = 0;
  bool dos_text = true;
  bool stray_cr = false;
  bool nul = false;
};

// The vector instructions a pass may use: the widest this processor has,
// the 16-byte ones every x86-64 has, or none. A processor without those
// asked for gets the next narrower; the answer never depends on it.
enum class Vectors { kWidest, k16Bytes, kNone };

// Judges the `len` bytes at `data` in one pass, each byte loaded once for
// all four answers.
TextScan scan_text(const char* data, std::size_t len, Vectors vectors = Vectors::kWidest);

// Whether a CR in the `len` bytes at `data` is followed by a byte other than
// CR and LF. A CR as the last byte is not judged.
bool has_stray_cr(const char* data, std::size_t len);

// Whether the `len` bytes at `data` would be written unchanged as DOS text:
// every CR in them is followed by an LF and every LF follows a CR. A CR as
// the last byte or an LF as the first one cannot be judged and gives false.
bool is_dos_text(const char* data, std::size_t len);

}  // namespace prfmod::dos

#endif  // PRFMOD_TEXT_TEXTFILE_H_
