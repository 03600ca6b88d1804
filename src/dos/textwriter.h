// Host layer: writing DOS text.
//
// The writing side of the text rules that TextReader keeps: every line end
// goes out as CR LF, and a file that was read as UTF-16 is written back in
// UTF-16 of the same byte order, behind its mark. Text is handed in as
// TextReader hands it out: bytes, UTF-8 wherever it is text at all. The
// writer also copies what a TextReader has left a block at a time, with its
// line ends converted, so that the bulk of a large file never goes through
// a line buffer.
#ifndef PRFMOD_DOS_TEXTWRITER_H_
#define PRFMOD_DOS_TEXTWRITER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "dos/replace.h"
#include "dos/textfile.h"
#include "dos/utf16.h"

namespace prfmod::dos {

// Writes the new content of a file into its Replacement. The encoding
// happens here, before the replacement, so that the replacement sees the
// bytes that the file will hold. A byte file costs one test a call and
// nothing a byte.
class TextWriter {
 public:
  explicit TextWriter(Replacement& out) : out_(out), enc_(false) {}

  // Starts the new file with the encoding mark `mark` (that of the file it
  // replaces), and from now on encodes as the mark says. False when a write
  // fails or memory is short.
  [[nodiscard]] bool begin(const Mark& mark);

  // Appends `len` bytes of text.
  [[nodiscard]] bool write(const char* data, std::size_t len) {
    return utf16_ ? encode(data, len) : out_.write(data, len);
  }

  // Appends `count` line ends, CR LF each.
  [[nodiscard]] bool write_line_ends(std::uintmax_t count) {
    return utf16_ ? encode_line_ends(count) : out_.write_line_ends(count);
  }

  // Ends the text. False when a write fails, or when the text was not
  // well-formed UTF-8 and so has no UTF-16 form that reads back as it.
  [[nodiscard]] bool finish();

  // Copies whole lines from `in`, which stands at the start of a line: those
  // of the block it holds now, up to the first line that begins with `stop`,
  // when they are DOS text already (CR LF ends, no other CR) or hold no CR
  // at all (LF ends). The line that stops the run and any part of a line
  // are left in `in`. Empty lines at the end of what is copied are not
  // written but added to `*held_back`; when a line that is not empty is
  // written, the `*held_back` empty lines go out ahead of it and the count
  // drops to 0. Lines that hold a CR which ends no line are left in `in`,
  // and so is every line up to the end of that run, also on later calls
  // until `in` has been read past it otherwise: they need reading line by
  // line. Returns false when a write fails. Use one reader with one writer.
  [[nodiscard]] bool copy_plain_lines(TextReader& in, char stop, std::uintmax_t* held_back);

  // Copies everything that `in` has left, from the start of a line, as DOS
  // text: CRs dropped, each LF written as CR LF, and a line end after a
  // last line that has none. Returns false when a write fails.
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
    if (!encode("\r\n", 2)) return false;
    char* const buf = buf_.get();
    const std::size_t per_write = Utf16Encoder::max_output(kEncodeStep) / sizeof line_end_;
    std::size_t filled = 0;
    for (std::uintmax_t left = count - 1; left > 0;) {
      const std::size_t n = left < per_write ? static_cast<std::size_t>(left) : per_write;
      for (; filled < n; ++filled) std::memcpy(buf + filled * sizeof line_end_, line_end_, sizeof line_end_);
      if (!out_.write(buf, n * sizeof line_end_)) return false;
      left -= n;
    }
    return true;
  }

  static const char* plain_run_end(const char* data, const char* end, char stop);
  bool write_plain_lines(const char* from, const char* to, bool dos_text, std::uintmax_t* held_back);
  bool write_lf_text(const char* from, const char* to);

  Replacement& out_;
  bool utf16_ = false;
  Utf16Encoder enc_;
  char line_end_[4] = {};  // CR LF in UTF-16
  std::unique_ptr<char[]> buf_;
  // Where in the reader's data copy_plain_lines may take over again.
  std::uintmax_t lines_only_until_ = 0;
};

// Defined here, to be inlined: the writer calls copy_plain_lines once for
// every section of a large profile, and on a short section a call costs as
// much as the copy.

// The end of the whole lines at the start of [data, end), which starts a
// line, up to the first line that opens with `stop`.
inline const char* TextWriter::plain_run_end(const char* data, const char* end, char stop) {
  for (const char* p = data; p < end; ++p) {
    p = static_cast<const char*>(std::memchr(p, stop, static_cast<std::size_t>(end - p)));
    if (p == nullptr) break;
    if (p == data || p[-1] == '\n') return p;
  }
  const void* lf = memrchr(data, '\n', static_cast<std::size_t>(end - data));
  return lf ? static_cast<const char*>(lf) + 1 : data;
}

inline bool TextWriter::copy_plain_lines(TextReader& in, char stop, std::uintmax_t* held_back) {
  if (in.offset() < lines_only_until_) return true;
  const char* data;
  std::size_t len;
  if (!in.read_raw(&data, &len)) return true;
  const char* end = plain_run_end(data, data + len, stop);
  const std::size_t run = static_cast<std::size_t>(end - data);
  bool ok = true;
  if (is_dos_text(data, run)) {
    ok = write_plain_lines(data, end, true, held_back);
  } else if (std::memchr(data, '\r', run) == nullptr) {
    ok = write_plain_lines(data, end, false, held_back);
  } else {
    lines_only_until_ = in.offset() - len + run;
    end = data;
  }
  in.unread(static_cast<std::size_t>(data + len - end));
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

// Writes the whole lines [from, to) but the empty lines at their end, which
// are held back. They are DOS text already (`dos_text`), or they hold no CR
// and each LF becomes CR LF.
inline bool TextWriter::write_plain_lines(const char* from, const char* to, bool dos_text,
                                          std::uintmax_t* held_back) {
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
    if (!(dos_text ? write(from, static_cast<std::size_t>(to - from)) : write_lf_text(from, to))) {
      return false;
    }
  }
  *held_back += empty;
  return true;
}

}  // namespace prfmod::dos

#endif  // PRFMOD_DOS_TEXTWRITER_H_
