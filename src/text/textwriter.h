// Host layer: writing DOS text.
//
// The writing side of the text rules that TextReader keeps: every line end
// goes out as CR LF, except in a file whose every line end was a lone LF
// (no CR anywhere), which keeps LF line ends, since CR LF there would change
// every line of it; and a file that was read as UTF-16 is written back in
// UTF-16 of the same byte order, behind its mark. Text is handed in as
// TextReader hands it out: bytes, UTF-8 wherever it is text at all. The
// writer also copies what a TextReader has left a block at a time, with its
// line ends converted, so that the bulk of a large file never goes through
// a line buffer.
#ifndef PRFMOD_TEXT_TEXTWRITER_H_
#define PRFMOD_TEXT_TEXTWRITER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "host/bytes.h"
#include "text/blocks.h"
#include "text/newcontent.h"
#include "text/textfile.h"
#include "text/utf16.h"

namespace prfmod::dos {

// Writes the new content of a file into its Replacement (any NewContent).
// The encoding happens here, before the replacement, so that the
// replacement sees the bytes that the file will hold. A byte file costs one test a call and
// nothing a byte.
class TextWriter {
 public:
  explicit TextWriter(NewContent& out) : out_(out), enc_(false) {}

  // Starts the new file with the encoding mark `mark` (that of the file it
  // replaces), and from now on encodes as the mark says and ends lines as
  // the file it replaces does: LF when that holds an LF and no CR, else
  // CR LF. False when a write fails, the old file cannot be read or memory
  // is short.
  [[nodiscard]] bool begin(const Mark& mark);

  // Appends `len` bytes of text.
  [[nodiscard]] bool write(const char* data, std::size_t len) {
    return utf16_ ? encode(data, len) : out_.write(data, len);
  }

  // The text of one line end as this writer writes it (before encoding).
  const char* line_end() const { return lf_ ? "\n" : "\r\n"; }

  // Appends `count` line ends, CR LF or LF each.
  [[nodiscard]] bool write_line_ends(std::uintmax_t count) {
    return utf16_ ? encode_line_ends(count) : out_.write_line_ends(count);
  }

  // Ends the text. False when a write fails, or when the text was not
  // well-formed UTF-8 and so has no UTF-16 form that reads back as it.
  [[nodiscard]] bool finish();

  // Whether finish() failed because the text was not well-formed UTF-8 for
  // a UTF-16 file.
  bool not_utf8() const { return utf16_ && enc_.malformed(); }

  // Copies whole lines from `in`, which stands at the start of a line: those
  // of the block it holds now, up to the first line that begins with `stop`
  // and that `passes` does not pass, when they hold no CR at all (LF ends)
  // or, unless line ends are LF, are DOS text already (CR LF ends, no other
  // CR). `passes(line, end)`, given the start of such a line inside the
  // block and the block's end, returns the end of that line (after its LF)
  // when it is to be copied as any other line, else null. The line that
  // stops the run and any part of a line are left in `in`. Empty lines at the end of what is copied are not
  // written but added to `*held_back`; when a line that is not empty is
  // written, the `*held_back` empty lines go out ahead of it and the count
  // drops to 0. Lines that hold a CR which ends no line are left in `in`,
  // and so is every line up to the end of that run, also on later calls
  // until `in` has been read past it otherwise: they need reading line by
  // line. Returns false when a write fails. Use one reader with one writer.
  template <typename Passes>
  [[nodiscard]] bool copy_plain_lines(TextReader& in, char stop, Passes passes, std::uintmax_t* held_back);

  // Copies everything that `in` has left, from the start of a line, as DOS
  // text: CRs dropped, each LF written as a line end, and a line end after
  // a last line that has none. Returns false when a write fails.
  [[nodiscard]] bool copy_rest(TextReader& in);

 private:
  bool encode(const char* data, std::size_t len) {
    while (len > 0) {
      const std::size_t step = len < kEncodeStep ? len : kEncodeStep;
      char* end = enc_.encode(data, step, buf_.get());
      if (!out_.write(buf_.get(), static_cast<std::size_t>(end - buf_.get()))) return false;
      data += step;
      len -= step;
    }
    return true;
  }

  // The first line end goes through the encoder, which ends any sequence
  // it holds; the rest are copies of the UTF-16 form of CR LF, many to a
  // write.
  bool encode_line_ends(std::uintmax_t count) {
    if (count == 0) return true;
    if (!(lf_ ? encode("\n", 1) : encode("\r\n", 2))) return false;
    char* const buf = buf_.get();
    const std::size_t width = lf_ ? 2 : 4;
    const char* const end = lf_ ? line_end_ + 2 : line_end_;
    const std::size_t per_write = Utf16Encoder::max_output(kEncodeStep) / width;
    for (std::uintmax_t left = count - 1; left > 0;) {
      const std::size_t n = left < per_write ? static_cast<std::size_t>(left) : per_write;
      for (std::size_t i = 0; i < n; ++i) std::memcpy(buf + i * width, end, width);
      if (!out_.write(buf, n * width)) return false;
      left -= n;
    }
    return true;
  }

  template <typename Passes>
  static const char* plain_run_end(const char* data, const char* end, char stop, Passes passes);
  bool write_plain_lines(const char* from, const char* to, std::uintmax_t from_at, bool dos_text,
                         std::uintmax_t* held_back);
  bool write_lf_text(const char* from, const char* to);

  NewContent& out_;
  bool utf16_ = false;
  bool lf_ = false;  // line ends are a lone LF
  Utf16Encoder enc_;
  char line_end_[4] = {};  // CR LF in UTF-16; its second half is LF
  Block buf_;
  // Where in the reader's data copy_plain_lines may take over again.
  std::uintmax_t lines_only_until_ = 0;
};

// Defined here, to be inlined: the writer calls copy_plain_lines once for
// every section of a large profile, and on a short section a call costs as
// much as the copy.

// The end of the whole lines at the start of [data, end), which starts a
// line, up to the first line that opens with `stop` and is not passed.
template <typename Passes>
inline const char* TextWriter::plain_run_end(const char* data, const char* end, char stop, Passes passes) {
  for (const char* p = data; p < end; ++p) {
    p = static_cast<const char*>(std::memchr(p, stop, static_cast<std::size_t>(end - p)));
    if (p == nullptr) break;
    if (p == data || p[-1] == '\n') {
      const char* after = passes(p, end);
      if (after == nullptr) return p;
      p = after - 1;
    }
  }
  const char* lf = find_last(data, '\n', static_cast<std::size_t>(end - data));
  return lf ? lf + 1 : data;
}

template <typename Passes>
inline bool TextWriter::copy_plain_lines(TextReader& in, char stop, Passes passes,
                                         std::uintmax_t* held_back) {
  if (in.offset() < lines_only_until_) return true;
  const char* data;
  std::size_t len;
  if (!in.peek_block(&data, &len)) return true;
  const char* end = plain_run_end(data, data + len, stop, passes);
  const std::size_t run = static_cast<std::size_t>(end - data);
  const std::uintmax_t data_at = in.offset() - len;
  bool ok = true;
  // A run of a block that is DOS text to its end is DOS text too: it
  // starts a line and ends after an LF.
  if (!lf_ && (in.dos_text_from(data) || is_dos_text(data, run))) {
    ok = write_plain_lines(data, end, data_at, true, held_back);
  } else if (std::memchr(data, '\r', run) == nullptr) {
    ok = write_plain_lines(data, end, data_at, false, held_back);
  } else {
    lines_only_until_ = in.offset() + run;
    end = data;
  }
  in.take(static_cast<std::size_t>(end - data));
  return ok;
}

// Writes [from, to), which holds no CR, with each LF as CR LF.
inline bool TextWriter::write_lf_text(const char* from, const char* to) {
  while (from < to) {
    const char* lf = static_cast<const char*>(std::memchr(from, '\n', static_cast<std::size_t>(to - from)));
    const char* stop = lf ? lf : to;
    if (!write(from, static_cast<std::size_t>(stop - from))) return false;
    if (lf == nullptr) break;
    if (!write_line_ends(1)) return false;
    from = lf + 1;
  }
  return true;
}

// Writes the whole lines [from, to), which the reader's data holds from
// `from_at` on, but the empty lines at their end, which are held back. They
// are DOS text already (`dos_text`), or they hold no CR and each LF becomes
// a line end.
inline bool TextWriter::write_plain_lines(const char* from, const char* to, std::uintmax_t from_at,
                                          bool dos_text, std::uintmax_t* held_back) {
  const std::ptrdiff_t eol = dos_text ? 2 : 1;
  std::uintmax_t empty = 0;
  while (to - from >= eol && (to - eol == from || to[-eol - 1] == '\n')) {
    to -= eol;
    ++empty;
  }
  if (to > from) {
    const std::uintmax_t before = *held_back;
    *held_back = 0;
    if (!write_line_ends(before)) return false;
    const bool as_is = dos_text || lf_;
    const std::size_t n = static_cast<std::size_t>(to - from);
    // Bytes the file holds as they are: where they stand in it is known
    // (the reader's data is the file's bytes, but for UTF-16).
    const bool own = as_is && !utf16_;
    if (!(own ? out_.write_own(from, n, from_at) : as_is ? write(from, n) : write_lf_text(from, to))) {
      return false;
    }
  }
  *held_back += empty;
  return true;
}

}  // namespace prfmod::dos

#endif  // PRFMOD_TEXT_TEXTWRITER_H_
