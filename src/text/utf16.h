// Host layer: the encodings of a text file, and UTF-16 to and from UTF-8.
//
// Inside the program text is bytes, and UTF-8 wherever it is text at all:
// the command line, the library's callers and the line classifier all see
// UTF-8. A file says how it is encoded by a byte-order mark at its very
// start; one that starts with a UTF-16 mark is converted to UTF-8 on its way
// in and back on its way out. Both conversions stream: they take the text in
// blocks cut anywhere, even inside a code unit, a surrogate pair or a UTF-8
// sequence, carry the cut piece over to the next block, and never need more
// memory than one block, so a file of any size converts in fixed memory.
//
// Malformed input is put on record rather than refused on the spot, so that a
// reader can still read what is there and a writer can decline to rewrite:
// converting such text back would not give the bytes that were read.
#ifndef PRFMOD_TEXT_UTF16_H_
#define PRFMOD_TEXT_UTF16_H_

#include <cstddef>
#include <cstdint>

namespace prfmod::dos {

enum class Encoding {
  kBytes,       // no mark: bytes as they are (UTF-8 or anything else)
  kUtf8Marked,  // EF BB BF, then bytes as they are
  kUtf16Le,     // FF FE, then UTF-16 little-endian
  kUtf16Be,     // FE FF, then UTF-16 big-endian
};

// The byte-order mark a file starts with.
struct Mark {
  Encoding encoding;
  const char* bytes;   // the mark itself; "" for kBytes
  std::size_t length;  // its length in bytes: 0, 2 or 3
};

// The longest mark, in bytes.
constexpr std::size_t kMaxMarkBytes = 3;

// The mark at the start of the `len` bytes at `data`, the first bytes of a
// file. Give it kMaxMarkBytes bytes or more unless the file is shorter:
// EF BB alone is judged as what it is, two bytes without a mark. A file
// that starts FF FE 00 00 is UTF-16LE whose text starts with U+0000.
Mark detect_mark(const char* data, std::size_t len);

// UTF-16 in either byte order to UTF-8, one block after another.
//
// Well-formed text converts exactly. Malformed text sets malformed() and is
// rendered so that a reader can go on without ever seeing broken UTF-8: each
// unpaired surrogate (a high one not followed by a low one, or a low one
// alone) becomes U+FFFD (EF BF BD), and an odd byte at the very end, half a
// code unit, is left out.
class Utf16Decoder {
 public:
  explicit Utf16Decoder(bool big_endian);

  // The room decode() needs for `len` bytes: at most 3 bytes out for each
  // 2 in, plus what a code unit or pair carried over from the last block
  // can add.
  static constexpr std::size_t max_output(std::size_t len) { return len / 2 * 3 + 6; }

  // Converts the `len` bytes at `in`, the next bytes of the text, into
  // `out`, which has room for max_output(len) bytes. A code unit or a high
  // surrogate at the end of the block is held back and finished by the next
  // call. Returns the end of what was written.
  char* decode(const char* in, std::size_t len, char* out);

  // Ends the text: what is held back is malformed (a high surrogate gives
  // U+FFFD, a half code unit nothing). Writes at most 3 bytes to `out` and
  // returns their end. The decoder is then ready for another text;
  // malformed() still tells about this one.
  char* finish(char* out);

  // Whether anything malformed has been met since construction.
  bool malformed() const { return malformed_; }

  // Where the first malformed stretch met since construction stands in all
  // the output written since then, counted in bytes: where its U+FFFD
  // begins, or for a half code unit the end of the text. UINTMAX_MAX while
  // malformed() is false. A reader that hands text out line by line tells
  // by it which lines are exactly what the file holds.
  std::uintmax_t malformed_at() const { return malformed_at_; }

 private:
  char* put_unit(unsigned unit, char* out);
  void note_malformed(const char* out);

  bool big_endian_;
  bool malformed_ = false;
  std::uintmax_t malformed_at_ = UINTMAX_MAX;
  std::uintmax_t written_ = 0;        // output of the calls before this one
  const char* call_start_ = nullptr;  // where this call's output began
  int carry_ = -1;                    // the first byte of a code unit cut by a block end
  unsigned high_ = 0;                 // a high surrogate waiting for its low one
};

// UTF-8 to UTF-16 in either byte order, one block after another. No mark is
// written; that is the caller's.
//
// Only well-formed UTF-8 converts: an overlong form, a surrogate encoded in
// UTF-8, a code point above U+10FFFF, a byte that can start no sequence
// (C0, C1, F5 to FF, a stray continuation byte) and a sequence cut short all
// set malformed(). Each such stretch (the longest start of a sequence that
// could still have become well-formed, else one byte) becomes U+FFFD, so
// that the output is always well-formed UTF-16; a writer refuses it all the
// same, since it would read back as other text than it was given.
class Utf16Encoder {
 public:
  explicit Utf16Encoder(bool big_endian);

  // The room encode() needs for `len` bytes: at most 2 bytes out for each
  // byte in, plus what a sequence carried over from the last block can add.
  static constexpr std::size_t max_output(std::size_t len) { return 2 * len + 4; }

  // Converts the `len` bytes at `in`, the next bytes of the text, into
  // `out`, which has room for max_output(len) bytes. A sequence cut by the
  // end of the block is held back and finished by the next call. Returns the
  // end of what was written.
  char* encode(const char* in, std::size_t len, char* out);

  // Ends the text: a sequence held back is cut short, which is malformed
  // and gives U+FFFD. Writes at most 2 bytes to `out` and returns their
  // end. The encoder is then ready for another text; malformed() still
  // tells about this one.
  char* finish(char* out);

  // Whether anything malformed has been met since construction.
  bool malformed() const { return malformed_; }

 private:
  char* put_code_point(unsigned cp, char* out) const;
  char* put_replacement(char* out);

  bool big_endian_;
  bool malformed_ = false;
  unsigned need_ = 0;  // continuation bytes still to come
  unsigned cp_ = 0;    // the code point so far
  // The range the next continuation byte must be in; narrower than 80..BF
  // right after some lead bytes, which rules out overlongs, surrogates and
  // code points above U+10FFFF.
  unsigned char lo_ = 0x80;
  unsigned char hi_ = 0xBF;
};

}  // namespace prfmod::dos

#endif  // PRFMOD_TEXT_UTF16_H_
