#include "dos/textwriter.h"

#include <cstring>
#include <new>

namespace prfmod::dos {
namespace {

// The end of the whole lines at the start of [data, end), which starts a
// line, up to the first line that opens with `stop`.
const char* plain_run_end(const char* data, const char* end, char stop) {
  for (const char* p = data; p < end; ++p) {
    p = static_cast<const char*>(std::memchr(p, stop, static_cast<std::size_t>(end - p)));
    if (p == nullptr) break;
    if (p == data || p[-1] == '\n') return p;
  }
  const void* lf = memrchr(data, '\n', static_cast<std::size_t>(end - data));
  return lf ? static_cast<const char*>(lf) + 1 : data;
}

}  // namespace

bool TextWriter::begin(const Mark& mark) {
  utf16_ = mark.encoding == Encoding::kUtf16Le || mark.encoding == Encoding::kUtf16Be;
  if (utf16_) {
    enc_ = Utf16Encoder(mark.encoding == Encoding::kUtf16Be);
    buf_.reset(new (std::nothrow) char[Utf16Encoder::max_output(kEncodeStep)]);
    if (buf_ == nullptr) return false;
    std::memcpy(line_end_, mark.encoding == Encoding::kUtf16Be ? "\0\r\0\n" : "\r\0\n\0", sizeof line_end_);
  }
  return out_.write(mark.bytes, mark.length);
}

bool TextWriter::finish() {
  if (!utf16_) return true;
  char* end = enc_.finish(buf_.get());
  return out_.write(buf_.get(), static_cast<std::size_t>(end - buf_.get())) && !enc_.malformed();
}

bool TextWriter::copy_plain_lines(TextReader& in, char stop, std::uintmax_t* held_back) {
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
bool TextWriter::write_lf_text(const char* from, const char* to) {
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
bool TextWriter::write_plain_lines(const char* from, const char* to, bool dos_text,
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

bool TextWriter::copy_rest(TextReader& in) {
  bool line_open = false;
  const char* data;
  std::size_t len;
  while (in.read_raw(&data, &len)) {
    // The common cases: a block of CR LF lines goes out as it is, one of LF
    // lines needs only its line ends changed.
    const bool dos_text = is_dos_text(data, len);
    if (dos_text || std::memchr(data, '\r', len) == nullptr) {
      if (!(dos_text ? write(data, len) : write_lf_text(data, data + len))) return false;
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
