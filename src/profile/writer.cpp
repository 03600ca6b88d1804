// The profile writer: sets a key, deletes a key or deletes a section by
// copying the profile into a new file, line by line, and putting that file
// in the profile's place.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "dos/blocks.h"
#include "dos/replace.h"
#include "dos/textfile.h"
#include "dos/textwriter.h"
#include "prfmod/profile.h"
#include "profile/names.h"
#include "profile/status.h"

namespace prfmod {
namespace {

using profile::kLineBuf;
using profile::names_match;

enum class Mode { kSet, kDeleteKey, kDeleteSection };

constexpr std::size_t kChunk = dos::kLongLineChunk;

// Records in the status why the profile `r` describes must be refused, if
// it must.
bool refused(const dos::Refusal& r) {
  static const int kCodes[] = {PRFMOD_OK,     PRFMOD_BAD_NUL,  PRFMOD_UTF16_NO_MARK, PRFMOD_BAD_AFTER_EOF,
                               PRFMOD_BAD_CR, PRFMOD_BAD_UTF16};
  if (r.kind == dos::Refusal::kNone) return false;
  status::fail(kCodes[r.kind]);
  status::at(r.offset, r.line);
  return true;
}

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
  // The reader stops at the first block that holds what must be refused,
  // so that a copy bound to fail writes no more than it has read.
  bool run() {
    const bool copied = copy() && out_.finish();
    if (refused(in_.refusal())) return false;
    return copied && !in_.error();
  }

 private:
  // The copy itself: false when a write fails or memory is short.
  bool copy() {
    if (chunk_ == nullptr || !out_.begin(in_.encoding_mark())) return false;
    for (;;) {
      // Before the wanted section every line but a header is copied
      // unchanged, so runs of lines of which none opens with '[' go out in
      // bulk; their trailing empty lines are held back as usual.
      if (!got_app_ && !out_.copy_plain_lines(in_, '[', &bc_)) return false;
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
    return out_.copy_rest(in_);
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
  dos::TextWriter out_;
  const Mode mode_;
  const char* const app_;
  const char* const key_;
  const char* const value_;
  std::unique_ptr<char[]> chunk_;

  bool got_app_ = false;
  bool got_key_ = false;
  // Empty lines held back. Counted wide: a run of them has no limit.
  std::uintmax_t bc_ = 0;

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
