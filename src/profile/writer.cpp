// The profile writer: sets a key, deletes a key or deletes a section by
// copying the profile into a new file, line by line, and putting that file
// in the profile's place.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "dos/replace.h"
#include "dos/textfile.h"
#include "dos/utf16.h"
#include "prfmod/profile.h"
#include "profile/names.h"

namespace prfmod {
namespace {

using profile::kLineBuf;
using profile::names_match;

enum class Mode { kSet, kDeleteKey, kDeleteSection };

// Continuations of lines longer than a piece are moved in chunks of this
// size; they are never classified, only copied or dropped.
constexpr std::size_t kChunk = 64 * 1024;

// Where the Editor's text goes: the profile's replacement, as the bytes it
// is, or, for a UTF-16 profile, encoded in UTF-16 of the profile's byte
// order. The Editor works in UTF-8 either way. The encoding happens here,
// before the replacement, so that the replacement sees the bytes that the
// file will hold. A byte profile costs one test a call and nothing a byte.
class Sink {
 public:
  explicit Sink(dos::Replacement& out) : out_(out), enc_(false) {}

  // Starts the new file with the profile's encoding mark, and from now on
  // encodes as the mark says. False when a write fails or memory is short.
  bool begin(const dos::Mark& mark) {
    utf16_ = mark.encoding == dos::Encoding::kUtf16Le || mark.encoding == dos::Encoding::kUtf16Be;
    if (utf16_) {
      enc_ = dos::Utf16Encoder(mark.encoding == dos::Encoding::kUtf16Be);
      buf_.reset(new (std::nothrow) char[dos::Utf16Encoder::max_output(kEncodeStep)]);
      if (buf_ == nullptr) return false;
      std::memcpy(line_end_, mark.encoding == dos::Encoding::kUtf16Be ? "\0\r\0\n" : "\r\0\n\0",
                  sizeof line_end_);
    }
    return out_.write(mark.bytes, mark.length);
  }

  // Appends `len` bytes of text.
  bool write(const char* data, std::size_t len) { return utf16_ ? encode(data, len) : out_.write(data, len); }

  // Appends `count` line ends, CR LF each.
  bool write_line_ends(std::uintmax_t count) {
    return utf16_ ? encode_line_ends(count) : out_.write_line_ends(count);
  }

  // Ends the text. False when a write fails, or when the text was not
  // well-formed UTF-8 and so has no UTF-16 form that reads back as it.
  bool finish() {
    if (!utf16_) return true;
    char* end = enc_.finish(buf_.get());
    return out_.write(buf_.get(), static_cast<std::size_t>(end - buf_.get())) && !enc_.malformed();
  }

 private:
  // Text is encoded this many bytes at a time.
  static constexpr std::size_t kEncodeStep = 64 * 1024;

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
    const std::size_t per_write = dos::Utf16Encoder::max_output(kEncodeStep) / sizeof line_end_;
    std::size_t filled = 0;
    for (std::uintmax_t left = count - 1; left > 0;) {
      const std::size_t n = left < per_write ? static_cast<std::size_t>(left) : per_write;
      for (; filled < n; ++filled) std::memcpy(buf + filled * sizeof line_end_, line_end_, sizeof line_end_);
      if (!out_.write(buf, n * sizeof line_end_)) return false;
      left -= n;
    }
    return true;
  }

  dos::Replacement& out_;
  bool utf16_ = false;
  dos::Utf16Encoder enc_;
  char line_end_[4] = {};  // CR LF in UTF-16
  std::unique_ptr<char[]> buf_;
};

// One pass of copy and edit from the profile `in` to its replacement `out`.
// Each line is classified by its first 255 characters, as the reader sees
// it (a longer line is never a header), and then copied, replaced or
// dropped whole, however long it is. Empty lines are counted, not stored,
// until it is known where they go. An encoding mark at the start of the
// profile starts the new file too, which is then in the same encoding.
class Editor {
 public:
  Editor(dos::TextReader& in, dos::Replacement& out, Mode mode, const char* app, const char* key,
         const char* value)
      : in_(in),
        out_(out),
        mode_(mode),
        app_(app),
        key_(key),
        value_(value),
        chunk_(new (std::nothrow) char[kChunk + 1]) {
    inistr_.SetLine(line_);
    in_.look_for_lost_text();
  }

  // Copies the whole profile. Returns false when a write fails, memory is
  // short, a read fails, or the profile holds what its copy would lose or
  // change: a NUL (the line would end there; a binary file, or UTF-16
  // without its mark), a CR that is not part of a line end (CR-only line
  // ends would make one line of the file), text after the first Ctrl-Z
  // (never copied), or malformed UTF-16 (its decoding does not encode back
  // to it). In a UTF-16 profile also when the text to write is not
  // well-formed UTF-8 (a name or value given so), which no UTF-16 reads
  // back as.
  bool run() {
    return copy() && out_.finish() && !in_.error() && !in_.saw_nul() && !in_.saw_stray_cr() &&
           !in_.saw_text_after_end() && !in_.malformed();
  }

 private:
  // The copy itself: false when a write fails or memory is short.
  bool copy() {
    if (chunk_ == nullptr || !out_.begin(in_.encoding_mark())) return false;
    for (;;) {
      if (!got_app_ && !skip_plain_lines()) return false;
      if (!next_line()) break;
      if (len_ == 0 && ended_) {
        ++bc_;
        continue;
      }
      // Only a line that opens with '[' can be a header; the test spares
      // the classifier most lines of a large profile. A line longer than
      // 255 characters never is one.
      bool header = line_[0] == '[' && ended_ && inistr_.IsAppTag(tag_) != 0;
      if (header && got_app_) return finish_after_section();
      if (header && names_match(tag_, app_)) got_app_ = true;
      if (!got_app_) {
        if (!put_held_back() || !copy_line()) return false;
      } else if (mode_ == Mode::kDeleteSection) {
        bc_ = 0;
        drop_line();
      } else if (!edit_in_section()) {
        return false;
      }
    }
    return finish_at_end();
  }

  // Reads the first piece of the next physical line: its first 255
  // characters, which classify it. `ended_` is false when more follow.
  bool next_line() { return in_.read_piece(line_, kLineBuf - 1, &len_, &ended_); }

  // Before the wanted section every line but a header is copied unchanged,
  // so a run of whole lines of which none opens with '[' goes out in one
  // piece when it is DOS text already (CR LF ends, no other CR) or has no
  // CR at all (LF ends); its trailing empty lines are held back as usual.
  // The line that stops the run, and text with stray CRs, is left to the
  // line rules.
  bool skip_plain_lines() {
    if (in_.offset() < lines_only_until_) return true;
    const char* data;
    std::size_t len;
    if (!in_.read_raw(&data, &len)) return true;
    const char* end = plain_run_end(data, data + len);
    const std::size_t run = static_cast<std::size_t>(end - data);
    bool ok = true;
    if (dos::is_dos_text(data, run)) {
      ok = put_plain_lines(data, end, true);
    } else if (std::memchr(data, '\r', run) == nullptr) {
      ok = put_plain_lines(data, end, false);
    } else {
      lines_only_until_ = in_.offset() - len + static_cast<std::size_t>(end - data);
      end = data;
    }
    in_.unread(static_cast<std::size_t>(data + len - end));
    return ok;
  }

  // The end of the whole lines at the start of [data, end), which starts a
  // line, up to the first line that opens with '['.
  static const char* plain_run_end(const char* data, const char* end) {
    for (const char* p = data; p < end; ++p) {
      p = static_cast<const char*>(std::memchr(p, '[', static_cast<std::size_t>(end - p)));
      if (p == nullptr) break;
      if (p == data || p[-1] == '\n') return p;
    }
    const void* lf = memrchr(data, '\n', static_cast<std::size_t>(end - data));
    return lf ? static_cast<const char*>(lf) + 1 : data;
  }

  // Writes the whole lines [from, to) but the empty lines at their end,
  // which are held back. They are DOS text already (`dos_text`), or they
  // hold no CR and each LF becomes CR LF.
  bool put_plain_lines(const char* from, const char* to, bool dos_text) {
    const std::ptrdiff_t eol = dos_text ? 2 : 1;
    std::uintmax_t empty = 0;
    while (to - from >= eol && (to - eol == from || to[-eol - 1] == '\n')) {
      to -= eol;
      ++empty;
    }
    if (to > from) {
      if (!put_held_back()) return false;
      if (!(dos_text ? out_.write(from, static_cast<std::size_t>(to - from)) : put_lf_text(from, to))) {
        return false;
      }
    }
    bc_ += empty;
    return true;
  }

  // Writes [from, to), which holds no CR, with each LF as CR LF.
  bool put_lf_text(const char* from, const char* to) {
    while (from < to) {
      const char* lf = static_cast<const char*>(std::memchr(from, '\n', static_cast<std::size_t>(to - from)));
      const char* stop = lf ? lf : to;
      if (!out_.write(from, static_cast<std::size_t>(stop - from))) return false;
      if (lf == nullptr) break;
      if (!out_.write_line_ends(1)) return false;
      from = lf + 1;
    }
    return true;
  }

  // A line of the wanted section, the header included, in set or
  // delete-key mode: each line of the key is replaced or left out.
  bool edit_in_section() {
    if (!put_held_back()) return false;
    if (inistr_.IsValue(tag_, val_) && names_match(tag_, key_)) {
      if (mode_ == Mode::kSet) {
        if (!put_key_line()) return false;
        got_key_ = true;
      }
      drop_line();
      return true;
    }
    return copy_line();
  }

  // The header that ends the wanted section: the new key line goes before
  // the empty lines held back, and the rest of the file is copied as it is.
  bool finish_after_section() {
    if (mode_ == Mode::kSet && !got_key_) {
      if (!put_key_line()) return false;
      got_key_ = true;
    }
    if (!put_held_back() || !out_.write(line_, len_) || !out_.write_line_ends(1)) return false;
    return copy_rest();
  }

  // The end of the file, with no header after the wanted section.
  bool finish_at_end() {
    if (mode_ == Mode::kSet) {
      if (!got_app_) {
        if (bc_ == 0) bc_ = 1;
        if (!put_held_back() || !put_text_line("[", app_, "]")) return false;
      }
      if (!got_key_ && !put_key_line()) return false;
    }
    return put_held_back();
  }

  // Writes the current line whole: its first piece, every further piece,
  // and a line end.
  bool copy_line() {
    if (!out_.write(line_, len_)) return false;
    std::size_t n;
    while (!ended_) {
      if (!in_.read_piece(chunk_.get(), kChunk, &n, &ended_)) break;
      if (!out_.write(chunk_.get(), n)) return false;
    }
    return out_.write_line_ends(1);
  }

  // Passes over the rest of the current line.
  void drop_line() {
    if (!ended_) in_.skip_rest_of_line();
  }

  // Copies everything that is left, from the start of a line, as DOS text:
  // CRs dropped, each LF written as CR LF, and a line end after a last line
  // that has none.
  bool copy_rest() {
    bool line_open = false;
    const char* data;
    std::size_t len;
    while (in_.read_raw(&data, &len)) {
      // The common cases: a block of CR LF lines goes out as it is, one of
      // LF lines needs only its line ends changed.
      bool dos_text = dos::is_dos_text(data, len);
      if (dos_text || std::memchr(data, '\r', len) == nullptr) {
        if (!(dos_text ? out_.write(data, len) : put_lf_text(data, data + len))) return false;
        line_open = data[len - 1] != '\n';
        continue;
      }
      const char* end = data + len;
      while (data < end) {
        const char* lf = static_cast<const char*>(std::memchr(data, '\n', end - data));
        const char* stop = lf ? lf : end;
        std::size_t written;
        if (!write_without_cr(data, stop, &written)) return false;
        if (written > 0) line_open = true;
        if (lf == nullptr) break;
        if (!out_.write_line_ends(1)) return false;
        line_open = false;
        data = lf + 1;
      }
    }
    return !line_open || out_.write_line_ends(1);
  }

  // Writes the bytes of [from, to) but their CRs; `*written` counts them.
  bool write_without_cr(const char* from, const char* to, std::size_t* written) {
    *written = 0;
    while (from < to) {
      const char* cr = static_cast<const char*>(std::memchr(from, '\r', to - from));
      const char* stop = cr ? cr : to;
      if (!out_.write(from, static_cast<std::size_t>(stop - from))) return false;
      *written += static_cast<std::size_t>(stop - from);
      from = cr ? cr + 1 : to;
    }
    return true;
  }

  // Writes the empty lines held back.
  bool put_held_back() {
    std::uintmax_t n = bc_;
    bc_ = 0;
    return out_.write_line_ends(n);
  }

  bool put_key_line() { return put_text_line(key_, "=", value_); }

  // Writes a line made of three texts and a line end.
  bool put_text_line(const char* a, const char* b, const char* c) {
    return out_.write(a, std::strlen(a)) && out_.write(b, std::strlen(b)) && out_.write(c, std::strlen(c)) &&
           out_.write_line_ends(1);
  }

  dos::TextReader& in_;
  Sink out_;
  const Mode mode_;
  const char* const app_;
  const char* const key_;
  const char* const value_;
  std::unique_ptr<char[]> chunk_;

  bool got_app_ = false;
  bool got_key_ = false;
  // Empty lines held back. Counted wide: a run of them has no limit.
  std::uintmax_t bc_ = 0;
  // Where in the data the line rules take over from skip_plain_lines.
  std::uintmax_t lines_only_until_ = 0;

  INI_String inistr_;
  char line_[kLineBuf];
  std::size_t len_ = 0;
  bool ended_ = true;  // whether line_ holds all of its physical line
  char tag_[kLineBuf];
  char val_[kLineBuf];
};

// Whether the lines a set writes would read back as the section, key and
// value given, and as nothing else: no name or value may hold a line break
// or a Ctrl-Z, the key no '=', the key line may not read as a section
// header, and neither it nor the section's header, should one be written,
// may be longer than a line the reader takes in.
bool writable(const char* app, const char* key, const char* value) {
  constexpr char kBreaks[] = "\r\n\x1a";
  if (std::strpbrk(app, kBreaks) || std::strpbrk(key, kBreaks) || std::strpbrk(value, kBreaks) ||
      std::strchr(key, '=')) {
    return false;
  }
  const std::size_t keylen = std::strlen(key);
  const std::size_t vallen = std::strlen(value);
  if (std::strlen(app) + 2 > kLineBuf - 1 || keylen + 1 + vallen > kLineBuf - 1) return false;
  char line[kLineBuf];
  char tag[kLineBuf];
  std::memcpy(line, key, keylen);
  line[keylen] = '=';
  std::memcpy(line + keylen + 1, value, vallen + 1);
  return INI_String(line).IsAppTag(tag) == 0;
}

}  // namespace
}  // namespace prfmod

using prfmod::Editor;
using prfmod::Mode;
using prfmod::writable;

int16_t WinINI_WriteProfileString(const char* lpApplicationName, const char* lpKeyName, const char* lpString,
                                  const char* lpFileName) noexcept try {
  if (lpApplicationName == nullptr || lpFileName == nullptr) return 0;
  Mode mode = lpKeyName == nullptr  ? Mode::kDeleteSection
              : lpString == nullptr ? Mode::kDeleteKey
                                    : Mode::kSet;
  if (mode == Mode::kSet && !writable(lpApplicationName, lpKeyName, lpString)) return 0;

  // Declared in this order so that the new file is gone before the
  // profile's lock is released.
  prfmod::dos::LockedFile profile;
  if (!profile.open(lpFileName)) return 0;
  prfmod::dos::Fd fd = profile.reopen();
  if (!fd) return 0;
  prfmod::dos::TextReader inifile;
  inifile.adopt(fd.release());
  prfmod::dos::Replacement tmpfile;
  if (!tmpfile.create(profile)) return 0;

  Editor editor(inifile, tmpfile, mode, lpApplicationName, lpKeyName, lpString);
  if (!editor.run()) return 0;
  inifile.close();
  // A new profile of the same bytes as the old is never written.
  return tmpfile.commit() ? 1 : 0;
} catch (...) {
  // Memory ran short (paths and names are strings); the new file went with
  // its owner, so the profile is as it was.
  return 0;
}
