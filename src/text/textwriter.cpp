/*
 * Sets up, ends and bulk-copies the new content of a file. begin settles the encoding, the line
 * end and the encoding buffer, so it must come before any text. copy_rest then drains the reader
 * block by block, and finish flushes the encoder and fails on malformed text.
 */
#include "text/textwriter.h"

#include <cstring>

namespace prfmod::dos {

bool TextWriter::begin(const Mark& mark) {
  utf16_ = mark.encoding == Encoding::kUtf16Le || mark.encoding == Encoding::kUtf16Be;
  out_.set_text_form(utf16_ ? 2 : 1, mark.encoding == Encoding::kUtf16Be);
  if (!out_.old_has_lf_only(mark.length, utf16_ ? 2 : 1, mark.encoding == Encoding::kUtf16Be, &lf_)) {
    return false;
  }
  out_.use_lf(lf_);
  if (utf16_) {
    enc_ = Utf16Encoder(mark.encoding == Encoding::kUtf16Be);
    buf_ = allocate_block(Utf16Encoder::max_output(kEncodeStep));
    if (buf_ == nullptr) return false;
    std::memcpy(line_end_, mark.encoding == Encoding::kUtf16Be ? "\0\r\0\n" : "\r\0\n\0", sizeof line_end_);
  }
  return out_.write(mark.bytes, mark.length);
}

bool TextWriter::finish() {
  if (!utf16_) return true;
  char* end = enc_.finish(buf_.get());
  // Asked only after the flush, since a sequence still open at the end makes the text malformed
  // too.
  return out_.write(buf_.get(), static_cast<std::size_t>(end - buf_.get())) && !enc_.malformed();
}

bool TextWriter::copy_rest(TextReader& in) {
  // Carries over blocks: "a\r" then "\nb" gives "a", a line end and "b", and the return adds the
  // last line end.
  bool line_open = false;
  const char* data;
  std::size_t len;
  while (in.peek_block(&data, &len)) {
    // The bytes stay valid until the next peek_block, so they can be taken before they are
    // written.
    in.take(len);
    // The common cases: a block of CR LF lines goes out as it is, one of LF
    // lines as it is or with its line ends changed.
    const bool dos_text = !lf_ && (in.dos_text_from(data) || is_dos_text(data, len));
    if (dos_text || std::memchr(data, '\r', len) == nullptr) {
      if (!(dos_text || lf_ ? write(data, len) : write_lf_text(data, data + len))) return false;
      line_open = data[len - 1] != '\n';
      continue;
    }
    const char* end = data + len;
    while (data < end) {
      const char* lf =
          static_cast<const char*>(std::memchr(data, '\n', static_cast<std::size_t>(end - data)));
      const char* stop = lf ? lf : end;
      const bool written =
          for_each_without_cr(data, stop, [this, &line_open](const char* text, std::size_t n) {
            // An empty stretch opens no line, so a last line of nothing but CRs gets no line end.
            if (n > 0) line_open = true;
            return write(text, n);
          });
      if (!written) return false;
      if (lf == nullptr) break;
      if (!write_line_ends(1)) return false;
      line_open = false;
      data = lf + 1;
    }
  }
  return !line_open || write_line_ends(1);
}

}  // namespace prfmod::dos
