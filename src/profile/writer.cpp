// The profile writer: sets a key, deletes a key or deletes a section by
// copying the profile into a new file, line by line, and putting that file
// in the profile's place.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "dos/replace.h"
#include "dos/textfile.h"
#include "dos/textwriter.h"
#include "prfmod/profile.h"
#include "prfmod/status.h"
#include "profile/names.h"
#include "profile/status.h"

namespace prfmod {
namespace {

using profile::Dialect;
using profile::kLineBuf;
using profile::names_match;

enum class Mode { kSet, kDeleteKey, kDeleteSection };

// Continuations of lines longer than a piece are moved in chunks of this
// size; they are never classified, only copied or dropped.
constexpr std::size_t kChunk = 64 * 1024;

// One pass of copy and edit from the profile `in` to its replacement `out`.
// Each line is classified by its first 255 characters, as the reader sees
// it (a longer line is never a header), and then copied, replaced or
// dropped whole, however long it is. Empty lines are counted, not stored,
// until it is known where they go. An encoding mark at the start of the
// profile starts the new file too, which is then in the same encoding.
//
// In the common dialect (`relaxed`) lines are classified and names matched
// as the reader does then; a key line that is set keeps its text up to its
// old value, and a new one is spaced as the section's first key line.
class Editor {
 public:
  Editor(dos::TextReader& in, dos::Replacement& out, Mode mode, const char* app, const char* key,
         const char* value, bool relaxed = false)
      : in_(in),
        out_(out),
        mode_(mode),
        dialect_(relaxed),
        app_(dialect_.asked(app)),
        key_(key ? dialect_.asked(key) : std::string_view()),
        value_(value),
        chunk_(new (std::nothrow) char[kChunk + 1]) {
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
      // Before the wanted section every line but a header is copied
      // unchanged, so runs of lines of which none opens with '[' go out in
      // bulk; their trailing empty lines are held back as usual. (In the
      // common dialect a header may be indented.)
      if (!got_app_ && !dialect_.relaxed() && !out_.copy_plain_lines(in_, '[', &bc_)) return false;
      if (!next_line()) break;
      if (len_ == 0 && ended_) {
        ++bc_;
        continue;
      }
      // Only a line that opens with '[' can be a header of the profile
      // format; the test spares the classifier most lines of a large
      // profile. A line longer than 255 characters never is one.
      std::string_view name;
      header_ = (line_[0] == '[' || dialect_.relaxed()) && dialect_.header(text(), ended_, &name);
      if (header_ && got_app_) return finish_after_section();
      if (header_ && names_match(name, app_)) got_app_ = true;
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

  // The current line's text among its first 255 characters: up to a NUL.
  std::string_view text() const { return std::string_view(line_, std::strlen(line_)); }

  // A line of the wanted section, the header included, in set or
  // delete-key mode: each line of the key is replaced or left out. The
  // profile format passes the header through the key test too; to the
  // common dialect, as to the reader, a header is no key line.
  bool edit_in_section() {
    if (!put_held_back()) return false;
    std::string_view name;
    std::size_t eq;
    std::size_t value_at;
    if ((!header_ || !dialect_.relaxed()) && dialect_.key_line(text(), &name, &eq, &value_at)) {
      if (first_key_.empty() && dialect_.relaxed()) note_spacing(name, value_at);
      if (names_match(name, key_)) {
        if (mode_ == Mode::kSet) {
          const bool put = dialect_.relaxed() ? put_line(text().substr(0, value_at), value_) : put_key_line();
          if (!put) return false;
          got_key_ = true;
        }
        drop_line();
        return true;
      }
    }
    return copy_line();
  }

  // Keeps the spacing of the section's first key line for a new one: its
  // indentation and the blanks and tabs around its '='.
  void note_spacing(std::string_view key, std::size_t value_at) {
    const std::string_view line = text();
    const std::size_t key_at = static_cast<std::size_t>(key.data() - line.data());
    first_key_.assign(line.substr(0, key_at));
    key_at_ = first_key_.size();
    first_key_.append(line.substr(key_at + key.size(), value_at - key_at - key.size()));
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
        if (!put_held_back() || !put_text_line("[", std::string(app_).c_str(), "]")) return false;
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

  // The new key line: the key as the caller gave it (trimmed, in the
  // common dialect, and spaced as the section's first key line).
  bool put_key_line() {
    if (first_key_.empty()) return put_line(std::string(key_) + "=", value_);
    std::string head = first_key_;
    head.insert(key_at_, key_);
    return put_line(head, value_);
  }

  // Writes the key line `head` followed by `value`, unless it would read
  // back as something else than a key line; a line shaped by the profile's
  // own spacing is judged only here.
  bool put_line(std::string_view head, const char* value) {
    const std::string line = std::string(head) + value;
    const int refused = dialect_.key_line_refusal(line);
    if (refused != PRFMOD_OK) {
      status::fail(refused);
      return false;
    }
    return put_text_line(line.c_str(), "", "");
  }

  // Writes a line made of three texts and a line end.
  bool put_text_line(const char* a, const char* b, const char* c) {
    return out_.write(a, std::strlen(a)) && out_.write(b, std::strlen(b)) && out_.write(c, std::strlen(c)) &&
           out_.write_line_ends(1);
  }

  dos::TextReader& in_;
  dos::TextWriter out_;
  const Mode mode_;
  const Dialect dialect_;
  const std::string_view app_;  // the names as compared
  const std::string_view key_;
  const char* const value_;
  std::unique_ptr<char[]> chunk_;

  bool got_app_ = false;
  bool got_key_ = false;
  // Empty lines held back. Counted wide: a run of them has no limit.
  std::uintmax_t bc_ = 0;

  char line_[kLineBuf];
  std::size_t len_ = 0;
  bool ended_ = true;    // whether line_ holds all of its physical line
  bool header_ = false;  // whether it is a section header
  // The common dialect: the first key line of the section up to its value,
  // less its key, which stood at key_at_; empty before one is seen.
  std::string first_key_;
  std::size_t key_at_ = 0;
};

}  // namespace
}  // namespace prfmod

using prfmod::Editor;
using prfmod::Mode;

namespace {

// A set or delete in the profile format or, with `relaxed`, the common
// dialect.
int16_t write_profile(const char* lpApplicationName, const char* lpKeyName, const char* lpString,
                      const char* lpFileName, bool relaxed) {
  namespace status = prfmod::status;
  if (lpApplicationName == nullptr || lpFileName == nullptr) {
    status::fail(PRFMOD_BAD_CALL);
    return 0;
  }
  Mode mode = lpKeyName == nullptr  ? Mode::kDeleteSection
              : lpString == nullptr ? Mode::kDeleteKey
                                    : Mode::kSet;
  if (mode == Mode::kSet) {
    const int refused = prfmod::profile::Dialect(relaxed).set_refusal(lpApplicationName, lpKeyName, lpString);
    if (refused != PRFMOD_OK) {
      status::fail(refused);
      return 0;
    }
  }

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

  Editor editor(inifile, tmpfile, mode, lpApplicationName, lpKeyName, lpString, relaxed);
  if (!editor.run()) return 0;
  inifile.close();
  // A new profile of the same bytes as the old is never written.
  return tmpfile.commit() ? 1 : 0;
}

}  // namespace

int16_t WinINI_WriteProfileString(const char* lpApplicationName, const char* lpKeyName, const char* lpString,
                                  const char* lpFileName) noexcept try {
  prfmod::status::begin();
  return write_profile(lpApplicationName, lpKeyName, lpString, lpFileName, false);
} catch (...) {
  // Memory ran short (paths and names are strings); the new file went with
  // its owner, so the profile is as it was.
  prfmod::status::fail(PRFMOD_NO_MEMORY);
  return 0;
}

int prfmod_write(prfmod_txn* txn, const char* section, const char* key, const char* value, const char* file,
                 unsigned flags, prfmod_text_fn diff, void* /*diff_ctx*/) noexcept try {
  prfmod::status::begin();
  // Transactions, checks and diffs come with the transaction engine.
  if (txn != nullptr || diff != nullptr || (flags & ~PRFMOD_RELAXED) != 0) {
    prfmod::status::fail(PRFMOD_BAD_CALL);
    return 0;
  }
  return write_profile(section, key, value, file, (flags & PRFMOD_RELAXED) != 0);
} catch (...) {
  prfmod::status::fail(PRFMOD_NO_MEMORY);
  return 0;
}
