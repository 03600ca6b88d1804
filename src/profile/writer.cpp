// The profile writer: sets a key, deletes a key or deletes a section by
// copying the profile into a new file, line by line, and putting that file
// in the profile's place.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/hosterror.h"
#include "host/replace.h"
#include "prfmod/profile.h"
#include "prfmod/status.h"
#include "profile/dialect.h"
#include "profile/diff.h"
#include "profile/status.h"
#include "profile/txn.h"
#include "text/blocks.h"
#include "text/textfile.h"
#include "text/textwriter.h"

namespace prfmod {
namespace {

using profile::Dialect;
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

// How often a call starts again because another writer replaced the
// profile between its first look and the lock. Each round means another
// writer finished.
constexpr int kMaxRounds = 10000;

// The permission code of a failed step of the replacement.
int denied_code(dos::Step step) {
  switch (step) {
    case dos::Step::kRead: return PRFMOD_DENIED_READ;
    case dos::Step::kOwner: return PRFMOD_DENIED_OWNER;
    case dos::Step::kAcl: return PRFMOD_DENIED_ACL;
    case dos::Step::kAttrs: return PRFMOD_DENIED_ATTRS;
    default: return PRFMOD_DENIED_FOLDER;
  }
}

// Records why the replacement `out` failed, from the host's error. A file
// found replaced when the lock came is no failure: the call starts again.
void record_failure(const dos::Replacement& out) {
  if (out.replaced()) return;
  switch (out.failed_step()) {
    case dos::Step::kMemory: return status::fail(PRFMOD_NO_MEMORY);
    case dos::Step::kDirSync: return status::fail(PRFMOD_FOLDER_SYNC, dos::last_error());
    default: return status::fail_last(denied_code(out.failed_step()));
  }
}

// One pass of copy and edit from the profile `in` to its replacement `out`.
// Each line is classified by its first 255 characters, as the reader sees
// it (a longer line is never a header), and then copied, replaced or
// dropped whole, however long it is. Empty lines are counted, not stored,
// until it is known where they go. An encoding mark at the start of the
// profile starts the new file too, which is then in the same encoding.
//
// With a diff, every line is read whole, with the bytes it stands in, and
// the diff is told what becomes of it; the bulk copies are then not used.
//
// In the common dialect (`relaxed`) lines are classified and names matched
// as the reader does then; a key line that is set keeps its text up to its
// old value, and a new one is spaced as the section's first key line.
//
// The reader must look for lost text (TextReader::look_for_lost_text) from
// its start: run() refuses what it finds.
class Editor : dos::HeldBytes {
 public:
  Editor(dos::TextReader& in, dos::Replacement& out, Mode mode, const char* app, const char* key,
         const char* value, profile::Diff* diff, bool relaxed)
      : in_(in),
        rep_(out),
        out_(out),
        mode_(mode),
        dialect_(relaxed),
        app_(dialect_.asked(app)),
        key_(key ? dialect_.asked(key) : std::string_view()),
        value_(value),
        diff_(diff),
        chunk_(dos::allocate_block(kChunk + 1)) {}

  // Copies the whole profile. Returns false, with the status recorded, when
  // a write fails, memory is short, a read fails, or the profile holds what
  // its copy would lose or change: a NUL (the line would end there; a binary
  // file, or UTF-16 without its mark), a CR that is not part of a line end
  // (CR-only line ends would make one line of the file), text after the
  // first Ctrl-Z (never copied), or malformed UTF-16 (its decoding does not
  // encode back to it). In a UTF-16 profile also when the text to write is
  // not well-formed UTF-8 (a name or value given so), which no UTF-16 reads
  // back as.
  // The reader's data ends at the line that holds what must be refused, so
  // that a copy bound to fail writes no more than it has read. A call that
  // changes nothing may stop reading before that line: it then writes
  // nothing, loses nothing, and refuses nothing.
  bool run() {
    bool copied = false;
    try {
      copied = copy();
    } catch (const std::bad_alloc&) {
      status::fail(PRFMOD_NO_MEMORY);
      return false;
    }
    if (!copied) {
      if (refused(in_.refusal())) return false;
      if (chunk_ == nullptr) {
        status::fail(PRFMOD_NO_MEMORY);
      } else {
        record_failure(rep_);
      }
      return false;
    }
    if (!out_.finish()) {
      if (out_.not_utf8()) {
        status::fail(PRFMOD_SET_NOT_UTF8);
      } else {
        record_failure(rep_);
      }
      return false;
    }
    return refuse_lost_text();
  }

  // The encoding mark of the profile read, once run() has begun.
  const dos::Mark& mark() const { return mark_; }

 private:
  // Records, and returns false for, what the copy would lose, or a read
  // that failed.
  bool refuse_lost_text() {
    if (in_.refusal().at < stopped_at_ && refused(in_.refusal())) return false;
    if (!in_.error()) return true;
    status::fail(PRFMOD_READ_ERROR);
    return false;
  }

  // What the reader holds is the profile's bytes: the compare need not
  // read them again.
  bool old_bytes(const char** data, std::size_t* len, std::uintmax_t* at) const override {
    return in_.held_bytes(data, len, at);
  }

  // The copy itself: false when a write fails or memory is short.
  bool copy() {
    mark_ = in_.read_encoding_mark();
    if (chunk_ == nullptr || !out_.begin(mark_)) return false;
    rep_.compare_with(this);
    if (diff_ != nullptr && mark_.encoding == dos::Encoding::kUtf8Marked) {
      old_prefix_.assign(mark_.bytes, mark_.length);
      new_prefix_ = old_prefix_;
    }
    for (;;) {
      // Before the wanted section every line but a header is copied
      // unchanged, so runs of lines of which none opens with '[' go out in
      // bulk; their trailing empty lines are held back as usual.
      // (In the common dialect a header may be indented.)
      if (!got_app_ && diff_ == nullptr && !dialect_.relaxed() &&
          !out_.copy_plain_lines(
              in_, '[', [this](const char* line, const char* end) { return other_header(line, end); },
              &bc_)) {
        return false;
      }
      if (!next_line()) break;
      if (len_ == 0 && ended_) {
        hold();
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
        drop_held_back();
        drop_line();
      } else if (!edit_in_section()) {
        return false;
      }
    }
    return finish_at_end();
  }

  // The end of the line at `line`, inside the reader's block that ends at
  // `end`, when the line is whole there, DOS text or LF-ended, and no
  // header of the wanted section: before that section such a line is
  // copied as it stands, as any line that is not a header is. Null when
  // it must be read to be judged (its text would end at a NUL).
  const char* other_header(const char* line, const char* end) const {
    std::string_view text;
    const char* after = dos::whole_line(line, end, kLineBuf - 1, &text);
    if (after == nullptr || text.find('\0') != std::string_view::npos || dialect_.header_named(text, app_)) {
      return nullptr;
    }
    return after;
  }

  // Reads the first piece of the next physical line: its first 255
  // characters, which classify it. `ended_` is false when more follow.
  bool next_line() {
    if (diff_ != nullptr) return next_whole_line();
    return in_.read_piece(line_, kLineBuf - 1, &len_, &ended_);
  }

  // Reads the next line whole, as its bytes stand (raw_) and as text
  // (text_), with its first 255 characters in line_.
  bool next_whole_line() {
    raw_.clear();
    const char* data;
    std::size_t n;
    bool any = false;
    while (in_.peek_block(&data, &n)) {
      any = true;
      const char* lf = static_cast<const char*>(std::memchr(data, '\n', n));
      if (lf != nullptr) {
        const std::size_t take = static_cast<std::size_t>(lf - data) + 1;
        raw_.append(data, take);
        in_.take(take);
        break;
      }
      raw_.append(data, n);
      in_.take(n);
    }
    if (!any) return false;
    text_.clear();
    const std::size_t body = raw_.size() - (raw_.back() == '\n' ? 1 : 0);
    dos::for_each_without_cr(raw_.data(), raw_.data() + body, [this](const char* t, std::size_t k) {
      text_.append(t, k);
      return true;
    });
    len_ = std::min(text_.size(), kLineBuf - 1);
    std::memcpy(line_, text_.data(), len_);
    line_[len_] = '\0';
    ended_ = text_.size() <= kLineBuf - 1;
    if (raw_.back() != '\n') raw_ += tail();  // the last line: the Ctrl-Z after it are part of it
    return true;
  }

  // The Ctrl-Z characters that end the old file, once its data has been
  // read; handed out once. A UTF-16 file's diff is of its decoded text,
  // which has none.
  std::string tail() {
    if (tail_taken_ || mark_.encoding == dos::Encoding::kUtf16Le ||
        mark_.encoding == dos::Encoding::kUtf16Be) {
      return std::string();
    }
    tail_taken_ = true;
    return std::string(static_cast<std::size_t>(in_.ctrl_z_tail()), '\x1a');
  }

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
        drop_line();  // first, so that a diff shows the old line before the new one
        if (mode_ == Mode::kSet) {
          const bool put = dialect_.relaxed() ? put_line(text().substr(0, value_at), value_) : put_key_line();
          if (!put) return false;
          got_key_ = true;
          --dropped_;  // one line in the place of another
        }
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
      ++dropped_;  // a line more: out of step with the profile's
    }
    if (!put_held_back()) return false;
    if (diff_ == nullptr) {
      // Every line from here on is copied as it stands. When each line so
      // far stood for one of the profile's and none has changed, none
      // will: the profile stays as it is, nothing is written, and what its
      // copy would lose from here on matters to no one, so the rest is not
      // read. A check that has found its change needs no more of the
      // content, but the rest is still judged, as the change would copy it.
      if (dropped_ == 0 && rep_.rest_is_old()) {
        stopped_at_ = in_.offset();
        return true;
      }
      if (rep_.discards_content()) return pass_over_rest();
      return out_.write(line_, len_) && out_.write_line_ends(1) && out_.copy_rest(in_);
    }
    if (!copy_line()) return false;
    while (next_line()) {
      if (!copy_line()) return false;
    }
    return finish_diff();
  }

  // Reads the rest of the profile, which the reader judges as it goes.
  bool pass_over_rest() {
    const char* data;
    std::size_t n;
    while (in_.peek_block(&data, &n)) in_.take(n);
    return true;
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
    return put_held_back() && finish_diff();
  }

  // The diff's last lines: the Ctrl-Z that ended the old file, when no line
  // took them, and an encoding mark that no line carried.
  bool finish_diff() {
    if (diff_ == nullptr) return true;
    const std::string rest = tail();
    if (!rest.empty()) diff_->drop(old_line(rest));
    if (!old_prefix_.empty()) diff_->drop(old_line(""));
    if (!new_prefix_.empty()) diff_->add(new_line(""));
    return true;
  }

  // Writes the current line whole: its first piece, every further piece,
  // and a line end.
  bool copy_line() {
    if (diff_ != nullptr) {
      std::string now = text_ + out_.line_end();
      diff_->keep(old_line(raw_), new_line(now));
      return out_.write(text_.data(), text_.size()) && out_.write_line_ends(1);
    }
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
    ++dropped_;
    if (diff_ != nullptr) {
      diff_->drop(old_line(raw_));
    } else if (!ended_) {
      in_.skip_rest_of_line();
    }
  }

  // Holds back the current line, which is empty.
  void hold() {
    ++bc_;
    if (diff_ == nullptr) return;
    if (held_.empty() || held_.back().first != raw_) {
      held_.emplace_back(raw_, 1);
    } else {
      ++held_.back().second;
    }
  }

  // Writes the empty lines held back.
  bool put_held_back() {
    const std::uintmax_t n = bc_;
    bc_ = 0;
    if (diff_ != nullptr) {
      const std::string empty = out_.line_end();
      std::uintmax_t left = n;
      for (const auto& run : held_) {
        for (std::uintmax_t i = 0; i < run.second; ++i, --left)
          diff_->keep(old_line(run.first), new_line(empty));
      }
      for (; left > 0; --left) diff_->add(new_line(empty));
      held_.clear();
    }
    return out_.write_line_ends(n);
  }

  // Leaves out the empty lines held back.
  void drop_held_back() {
    dropped_ += bc_;
    bc_ = 0;
    if (diff_ == nullptr) return;
    for (const auto& run : held_) {
      for (std::uintmax_t i = 0; i < run.second; ++i) diff_->drop(old_line(run.first));
    }
    held_.clear();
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
    if (diff_ != nullptr) diff_->add(new_line(std::string(a) + b + c + out_.line_end()));
    return out_.write(a, std::strlen(a)) && out_.write(b, std::strlen(b)) && out_.write(c, std::strlen(c)) &&
           out_.write_line_ends(1);
  }

  // A line of the old and of the new file for the diff: the first carries
  // the file's UTF-8 mark.
  std::string old_line(const std::string& line) { return std::exchange(old_prefix_, std::string()) + line; }
  std::string new_line(const std::string& line) { return std::exchange(new_prefix_, std::string()) + line; }

  dos::TextReader& in_;
  dos::Replacement& rep_;
  dos::TextWriter out_;
  const Mode mode_;
  const Dialect dialect_;
  const std::string_view app_;  // the names as compared
  const std::string_view key_;
  const char* const value_;
  profile::Diff* const diff_;
  dos::Block chunk_;
  dos::Mark mark_{dos::Encoding::kBytes, "", 0};

  bool got_app_ = false;
  bool got_key_ = false;
  // Empty lines held back. Counted wide: a run of them has no limit.
  std::uintmax_t bc_ = 0;
  // Lines of the profile left out, less lines put in the place of one, plus
  // lines added: while 0, each line written stands for the profile's line
  // in the same place.
  std::intmax_t dropped_ = 0;
  // Where the reading stopped, with nothing changed, before the end of the
  // profile: what its copy would lose counts only before that.
  std::uintmax_t stopped_at_ = UINTMAX_MAX;

  char line_[kLineBuf];
  std::size_t len_ = 0;
  bool ended_ = true;    // whether line_ holds all of its physical line
  bool header_ = false;  // whether it is a section header
  // The common dialect: the first key line of the section up to its value,
  // less its key, which stood at key_at_; empty before one is seen.
  std::string first_key_;
  std::size_t key_at_ = 0;

  // Diff mode: the current line as its bytes stand and as text, the empty
  // lines held back (runs of equal bytes), what the first line carries.
  std::string raw_;
  std::string text_;
  std::vector<std::pair<std::string, std::uintmax_t>> held_;
  std::string old_prefix_;
  std::string new_prefix_;
  bool tail_taken_ = false;
};

}  // namespace
}  // namespace prfmod

namespace prfmod {
namespace {

// One set or delete.
struct Call {
  Mode mode;
  const char* app;
  const char* key;
  const char* value;
  const char* file;
  unsigned flags;
  prfmod_text_fn diff;
  void* diff_ctx;
};

// Where the content of a call goes, and what it is compared with.
// A check through a transaction that commits keeps no pending content:
// later calls see the transaction as if it had not been made.
dos::Sink sink_of(const prfmod_txn* txn, unsigned flags) {
  if (txn != nullptr && ((txn->flags & PRFMOD_CHECK) || !(flags & PRFMOD_CHECK))) return dos::Sink::kMemory;
  return (flags & PRFMOD_CHECK) ? dos::Sink::kCheck : dos::Sink::kFile;
}

// What a commit of a change to `target`, which is locked, would meet that
// the content does not show (another name of the file, an owner it cannot
// be given, a folder closed to new files): judged as the first change of
// a call that stands alone judges it. False, with the status recorded,
// when the commit would fail.
bool judge_commit(dos::LockedFile& target) {
  dos::Replacement probe;
  if (!probe.start_content(target, dos::Sink::kCheck)) {
    status::fail(PRFMOD_NO_MEMORY);
    return false;
  }
  alignas(dos::kBlockAlign) char first[1] = {};
  const dos::Fd fd = target.reopen();
  const char other = fd && dos::read_at(fd.get(), first, 1, 0) == 1 ? static_cast<char>(first[0] ^ 1) : 'x';
  bool unchanged;
  if (!probe.write(&other, 1) || !probe.prepare(&unchanged)) {
    record_failure(probe);
    return false;
  }
  return true;
}

// What run_edited() did.
enum class Edited { kDone, kFailed, kUnfit };

// A call through a transaction on a profile whose changes are kept as
// edits (`entry`, or one not yet changed, `opened`): the editor runs over
// the pieces of the profile that the call may change, read from memory as
// a file of their own, and its new text of them, gathered in memory,
// replaces them. kUnfit, with nothing done, when the profile cannot be kept
// so or the call would read too much of it: the profile's whole pending
// content then goes into an unnamed file.
Edited run_edited(prfmod_txn* txn, const Call& c, prfmod_txn::Entry* entry,
                  std::unique_ptr<dos::LockedFile>& opened, bool* again) {
  std::unique_ptr<profile::Edits> fresh;
  profile::Edits* edits = entry ? entry->edits.get() : nullptr;
  dos::LockedFile& target = entry ? *entry->file : *opened;
  if (edits == nullptr) {
    // The reader's descriptor has an offset of its own: one that shares
    // the locked file's would leave it where the index stopped.
    dos::Fd mine = target.reopen();
    dos::Fd source = mine ? dos::reread(mine.get()) : dos::Fd();
    if (!source) {
      status::fail_last(PRFMOD_DENIED_READ);
      return Edited::kFailed;
    }
    dos::TextReader in;
    in.adopt(source.release());
    fresh = std::make_unique<profile::Edits>();
    switch (fresh->index(std::move(mine), in)) {
      case profile::Edits::Fit::kYes: break;
      case profile::Edits::Fit::kNo: return Edited::kUnfit;
      case profile::Edits::Fit::kRefused:
        // The editor judges the profile as a call on it alone does: a call
        // that changes nothing may stop before what it would refuse.
        if (in.error()) {
          status::fail(PRFMOD_READ_ERROR);
          return Edited::kFailed;
        }
        return Edited::kUnfit;
    }
    edits = fresh.get();
  }
  const bool relaxed = (c.flags & PRFMOD_RELAXED) != 0;
  const Dialect dialect(relaxed);
  profile::Edits::Range range;
  if (!edits->range(c.mode == Mode::kSet, c.mode == Mode::kDeleteSection, dialect, dialect.asked(c.app),
                    &range)) {
    status::changed(false);
    return Edited::kDone;
  }
  if (edits->size(range) > profile::Edits::kMaxPart ||
      edits->edited_size() + edits->size(range) > profile::Edits::kMaxEdited) {
    // A section this large is copied as the whole profile is.
    if (entry == nullptr) return Edited::kUnfit;
    entry->pending = profile::content_of(*entry);
    if (!entry->pending) {
      status::fail_last(PRFMOD_HOST_ERROR);
      return Edited::kFailed;
    }
    entry->edits.reset();
    return Edited::kUnfit;
  }
  std::string text;
  if (!edits->text(&range, &text)) {
    status::fail_last(PRFMOD_DENIED_READ);
    return Edited::kFailed;
  }
  dos::TextReader in;
  in.adopt(text);
  dos::Replacement out;
  const dos::Sink sink = sink_of(txn, c.flags);
  std::string now;
  if (!out.start_content(target, sink, text, &now)) {
    status::fail(PRFMOD_NO_MEMORY);
    return Edited::kFailed;
  }
  in.look_for_lost_text();
  Editor editor(in, out, c.mode, c.app, c.key, c.value, nullptr, relaxed);
  if (!editor.run()) {
    *again = out.replaced();
    return Edited::kFailed;
  }
  in.close();
  bool unchanged;
  if (!out.prepare(&unchanged)) {
    record_failure(out);
    return Edited::kFailed;
  }
  // The first change of the profile: the part it was compared with was no
  // pending content judged before.
  if (!unchanged && fresh && !judge_commit(target)) return Edited::kFailed;
  if (!out.commit()) {
    record_failure(out);
    return Edited::kFailed;
  }
  if (sink == dos::Sink::kMemory && !unchanged) {
    now.erase(0, std::min(editor.mark().length, now.size()));
    edits->replace(range, std::move(now));
    if (entry == nullptr) {
      txn->entries.push_back(std::make_unique<prfmod_txn::Entry>());
      entry = txn->entries.back().get();
      entry->file = std::move(opened);
      entry->edits = std::move(fresh);
    }
    if (std::find(entry->names.begin(), entry->names.end(), c.file) == entry->names.end()) {
      entry->names.emplace_back(c.file);
    }
    // A profile without a line is all the writer's own content: the pieces
    // have nothing more to spare.
    if (edits->empty()) {
      entry->pending = profile::content_of(*entry);
      if (!entry->pending) {
        status::fail_last(PRFMOD_HOST_ERROR);
        return Edited::kFailed;
      }
      entry->edits.reset();
    }
  }
  status::changed(!unchanged);
  return Edited::kDone;
}

// One round of a call: false with `*again` set when the profile was
// replaced before the lock came and the call must start over.
bool run_once(prfmod_txn* txn, const Call& c, bool* again) {
  *again = false;
  prfmod_txn::Entry* entry = txn ? profile::find_entry(txn, c.file, nullptr) : nullptr;
  std::unique_ptr<dos::LockedFile> opened;
  if (entry == nullptr) {
    opened = std::make_unique<dos::LockedFile>();
    if (!opened->open_unlocked(c.file)) {
      const int err = dos::last_error();
      status::fail(
          dos::code_of_error(err, PRFMOD_DENIED_READ) == PRFMOD_NO_FILE && dos::folder_missing(c.file)
              ? PRFMOD_NO_FOLDER
              : dos::code_of_error(err, PRFMOD_DENIED_READ),
          err);
      return false;
    }
    if (txn != nullptr && (entry = profile::find_entry(txn, c.file, opened.get())) != nullptr) opened.reset();
  }
  if (txn != nullptr && (entry == nullptr || entry->edits)) {
    if (c.diff == nullptr) {
      const Edited done = run_edited(txn, c, entry, opened, again);
      if (done != Edited::kUnfit) return done == Edited::kDone;
    } else if (entry != nullptr) {
      // A diff is made by a copy of the whole profile: from now on the
      // transaction keeps its whole content.
      entry->pending = profile::content_of(*entry);
      if (!entry->pending) {
        status::fail_last(PRFMOD_HOST_ERROR);
        return false;
      }
      entry->edits.reset();
    }
  }
  dos::LockedFile& target = entry ? *entry->file : *opened;
  const int pending = entry ? entry->pending.get() : -1;
  dos::Fd source = pending >= 0 ? dos::reread(pending) : target.reopen();
  if (!source) {
    status::fail_last(PRFMOD_DENIED_READ);
    return false;
  }
  dos::TextReader in;
  in.adopt(source.release());
  dos::Replacement out;
  const dos::Sink sink = sink_of(txn, c.flags);
  if (!out.start_content(target, sink, pending)) {
    status::fail(PRFMOD_NO_MEMORY);
    return false;
  }
  std::unique_ptr<profile::Diff> diff;
  if (c.diff != nullptr) diff = std::make_unique<profile::Diff>();
  // The copy refuses what it would lose, which the reader then looks for.
  in.look_for_lost_text();
  Editor editor(in, out, c.mode, c.app, c.key, c.value, diff.get(), (c.flags & PRFMOD_RELAXED) != 0);
  if (!editor.run()) {
    *again = out.replaced();
    return false;
  }
  in.close();
  bool unchanged;
  if (!out.prepare(&unchanged)) {
    record_failure(out);
    return false;
  }
  // The diff goes out before the new profile takes its place, so that a
  // caller that stops it stops the change.
  if (diff && !unchanged && !diff->emit(c.file, c.diff, c.diff_ctx)) {
    status::fail(PRFMOD_HOST_ERROR);
    return false;
  }
  if (!out.commit()) {
    record_failure(out);
    return false;
  }
  if (sink == dos::Sink::kMemory && !unchanged) {
    if (entry == nullptr) {
      txn->entries.push_back(std::make_unique<prfmod_txn::Entry>());
      entry = txn->entries.back().get();
      entry->file = std::move(opened);
    }
    if (std::find(entry->names.begin(), entry->names.end(), c.file) == entry->names.end()) {
      entry->names.emplace_back(c.file);
    }
    entry->pending = out.take_content();
    const dos::Encoding enc = editor.mark().encoding;
    entry->unit = enc == dos::Encoding::kUtf16Le || enc == dos::Encoding::kUtf16Be ? 2 : 1;
    entry->big_endian = enc == dos::Encoding::kUtf16Be;
  }
  status::changed(!unchanged);
  return true;
}

bool run_call(prfmod_txn* txn, const Call& c) {
  if (c.app == nullptr || c.file == nullptr) {
    status::fail(PRFMOD_BAD_CALL);
    return false;
  }
  if (c.mode == Mode::kSet) {
    const int code = Dialect((c.flags & PRFMOD_RELAXED) != 0).set_refusal(c.app, c.key, c.value);
    if (code != PRFMOD_OK) {
      status::fail(code);
      return false;
    }
  }
  for (int round = 0; round < kMaxRounds; ++round) {
    bool again;
    if (run_once(txn, c, &again)) return true;
    if (!again) return false;
  }
  status::fail(PRFMOD_REPLACED);
  return false;
}

Mode mode_of(const char* key, const char* value) {
  return key == nullptr ? Mode::kDeleteSection : value == nullptr ? Mode::kDeleteKey : Mode::kSet;
}

// Writes each changed profile of `txn`: all made ready first (new file,
// owner, ACL, attributes, sync), then each renamed into place.
bool commit_all(prfmod_txn* txn) {
  std::vector<std::unique_ptr<dos::Replacement>> outs;
  const dos::Block buf = dos::allocate_block(dos::kWriteBuffer);
  if (buf == nullptr) {
    status::fail(PRFMOD_NO_MEMORY);
    return false;
  }
  for (const auto& entry : txn->entries) {
    if (!entry->pending && !entry->edits) continue;
    outs.push_back(std::make_unique<dos::Replacement>());
    dos::Replacement& out = *outs.back();
    if (!out.start_content(*entry->file)) {
      status::fail(PRFMOD_NO_MEMORY);
      return false;
    }
    out.set_text_form(entry->unit, entry->big_endian);
    if (entry->edits) {
      bool read_failed;
      if (!entry->edits->write([&out](const char* data, std::size_t len) { return out.write(data, len); },
                               &read_failed)) {
        if (read_failed) {
          status::fail_last(PRFMOD_HOST_ERROR);
        } else {
          record_failure(out);
        }
        return false;
      }
      bool unchanged;
      if (!out.prepare(&unchanged)) {
        record_failure(out);
        return false;
      }
      continue;
    }
    std::uintmax_t at = 0;
    for (;;) {
      const long n = dos::read_at(entry->pending.get(), buf.get(), dos::kWriteBuffer, at);
      if (n < 0) {
        status::fail_last(PRFMOD_HOST_ERROR);
        return false;
      }
      if (n == 0) break;
      if (!out.write(buf.get(), static_cast<std::size_t>(n))) {
        record_failure(out);
        return false;
      }
      at += static_cast<std::uintmax_t>(n);
    }
    bool unchanged;
    if (!out.prepare(&unchanged)) {
      record_failure(out);
      return false;
    }
  }
  for (const auto& out : outs) {
    if (!out->commit()) {
      record_failure(*out);
      return false;
    }
  }
  return true;
}

}  // namespace
}  // namespace prfmod

using prfmod::Call;
using prfmod::mode_of;
using prfmod::run_call;

int16_t WinINI_WriteProfileString(const char* lpApplicationName, const char* lpKeyName, const char* lpString,
                                  const char* lpFileName) noexcept {
  return prfmod_write(nullptr, lpApplicationName, lpKeyName, lpString, lpFileName, 0, nullptr, nullptr);
}

int prfmod_write(prfmod_txn* txn, const char* section, const char* key, const char* value, const char* file,
                 unsigned flags, prfmod_text_fn diff, void* diff_ctx) noexcept try {
  prfmod::status::begin();
  const Call c{mode_of(key, value), section, key, value, file, flags, diff, diff_ctx};
  return run_call(txn, c) ? 1 : 0;
} catch (...) {
  // Memory ran short (paths and names are strings); the new file went with
  // its owner, so the profile is as it was.
  prfmod::status::fail(PRFMOD_NO_MEMORY);
  return 0;
}

prfmod_txn* prfmod_begin(unsigned flags) noexcept try {
  prfmod::status::begin();
  prfmod_txn* txn = new prfmod_txn;
  txn->flags = flags;
  return txn;
} catch (...) {
  prfmod::status::fail(PRFMOD_NO_MEMORY);
  return nullptr;
}

int prfmod_commit(prfmod_txn* txn) noexcept try {
  prfmod::status::begin();
  if (txn == nullptr) {
    prfmod::status::fail(PRFMOD_BAD_CALL);
    return 0;
  }
  if (txn->flags & PRFMOD_CHECK) return 1;
  const bool done = prfmod::commit_all(txn);
  // Committed or not, the pending content is spent: the locks go too.
  txn->entries.clear();
  return done ? 1 : 0;
} catch (...) {
  prfmod::status::fail(PRFMOD_NO_MEMORY);
  if (txn != nullptr) txn->entries.clear();
  return 0;
}

void prfmod_end(prfmod_txn* txn) noexcept {
  prfmod::status::begin();
  delete txn;
}
