// The profile reader: one key's value, a section listing, an integer.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "prfmod/profile.h"
#include "prfmod/status.h"
#include "profile/dialect.h"
#include "profile/status.h"
#include "profile/view.h"
#include "text/textfile.h"

namespace prfmod {
namespace {

using profile::Dialect;
using profile::kLineBuf;
using profile::names_match;
using profile::ValueText;

// One pass through a profile as the reader sees it, line by line. A line is
// classified by its first 255 characters, and one longer than that is
// never a section header; the rest of it is read only for a value or a
// listing entry that needs it, and passed over otherwise.
class LineWalk {
 public:
  LineWalk(dos::TextReader& in, const Dialect& dialect) : in_(in), dialect_(dialect) {}

  // Passes over the lines that cannot be section headers, and the headers
  // of other sections, and reads the first header of `app`. Returns false
  // at the end of the file.
  bool next_header_named(std::string_view app) {
    // In the common dialect a header may be indented; only the profile
    // format's own headers open their line.
    std::string_view name;
    for (;;) {
      // A line read below and found wanting may stand longer than what
      // was read of it: the search starts after its end.
      skip_rest();
      if (!in_.skip_to_line_starting_with('[', dialect_.relaxed())) return false;
      // A header of another section is judged where it stands in the
      // reader's block, without being read; only the one that may be
      // asked for is read.
      std::string_view line;
      if (in_.peek_line(kLineBuf - 1, &line) && !dialect_.header_named(line, app)) {
        in_.pass_peeked_line(line);
        continue;
      }
      if (!next()) return false;
      if (header(&name) && names_match(name, app)) return true;
    }
  }

  // Reads the next line. Returns false at the end of the file.
  bool next() {
    skip_rest();
    std::size_t len;
    if (!in_.read_piece(line_, kLineBuf - 1, &len, &ended_)) return false;
    // The text of a line ends at its first NUL.
    text_ = std::string_view(line_, std::strlen(line_));
    cut_ = text_.size() < len;
    return true;
  }

  // The line's text among its first 255 characters.
  std::string_view text() const { return text_; }
  // Whether a read failed: the file may have been cut short anywhere, the
  // current line included.
  bool failed() const { return in_.error(); }
  bool header(std::string_view* name) const { return dialect_.header(text_, ended_, name); }
  bool key_line(std::string_view* key, std::size_t* value_at) const {
    std::size_t eq;
    return dialect_.key_line(text_, key, &eq, value_at);
  }

  // Hands the text of the current line after its first 255 characters to
  // `put(data, len)`, piece by piece, up to a NUL in it; the line is then
  // read to its end.
  template <typename Put>
  void rest(Put put) {
    char piece[8192];
    std::size_t len;
    while (!ended_ && !cut_ && in_.read_piece(piece, sizeof piece - 1, &len, &ended_)) {
      const std::size_t text = std::strlen(piece);
      cut_ = text < len;
      put(piece, text);
    }
  }

  bool utf16() {
    const dos::Encoding e = in_.read_encoding_mark().encoding;
    return e == dos::Encoding::kUtf16Le || e == dos::Encoding::kUtf16Be;
  }

 private:
  void skip_rest() {
    if (!ended_) in_.skip_rest_of_line();
    ended_ = true;
  }

  dos::TextReader& in_;
  const Dialect& dialect_;
  char line_[kLineBuf];
  std::string_view text_;
  bool ended_ = true;  // line_ holds all of its line
  bool cut_ = false;   // the line's text ended at a NUL
};

enum class Found { kNoSection, kNoKey, kYes };

// Reads up to and including the first header named `app`.
bool find_section(LineWalk& walk, std::string_view app) { return walk.next_header_named(app); }

// Finds the first line of `key` in the first section `app` and hands its
// value's text to `value`. `near` gets the key of the first line of the
// section whose key differs from `key` only by blanks and tabs at its ends.
Found find_value(LineWalk& walk, std::string_view app, std::string_view key, ValueText& value,
                 std::string* near) {
  if (!find_section(walk, app)) return Found::kNoSection;
  const std::string_view bare = profile::trim_blanks(key);
  std::string_view name;
  std::size_t value_at;
  while (walk.next()) {
    if (walk.header(&name)) break;
    if (!walk.key_line(&name, &value_at)) continue;
    if (names_match(name, key)) {
      value.add(walk.text().data() + value_at, walk.text().size() - value_at);
      walk.rest([&value](const char* data, std::size_t len) { value.add(data, len); });
      return Found::kYes;
    }
    if (near->empty() && names_match(profile::trim_blanks(name), bare)) near->assign(name);
  }
  return Found::kNoKey;
}

// Reads the current line's text into `line`, keeping at most `cap` bytes.
void take_line(LineWalk& walk, std::string& line, std::size_t cap) {
  line.assign(walk.text().substr(0, cap));
  walk.rest([&line, cap](const char* data, std::size_t len) {
    if (line.size() < cap) line.append(data, std::min(len, cap - line.size()));
  });
}

// Walks the first section `app` and calls `entry(walk)` for each key line,
// until it returns false.
template <typename Entry>
Found list_section(LineWalk& walk, std::string_view app, Entry entry) {
  if (!find_section(walk, app)) return Found::kNoSection;
  bool got_tag = false;
  std::string_view name;
  std::size_t value_at;
  while (walk.next()) {
    if (walk.header(&name)) break;
    if (!walk.key_line(&name, &value_at)) continue;
    got_tag = true;
    if (!entry(walk)) break;
  }
  return got_tag ? Found::kYes : Found::kNoKey;
}

// Records a read's answer: whether anything was found, and what was near.
void record(Found found, const std::string& near) {
  if (found == Found::kNoSection) status::answer(PRFMOD_NO_SECTION);
  if (found == Found::kNoKey) {
    status::answer(PRFMOD_NO_KEY);
    if (!near.empty()) status::near(near.data(), near.size());
  }
}

// Copies `text` into a buffer of n bytes: whole when shorter than n, else
// its first n - 1 characters. Returns the number of characters copied.
int16_t bounded_copy(char* dest, const char* text, int n) {
  std::size_t len = std::strlen(text);
  if (len >= static_cast<std::size_t>(n)) len = static_cast<std::size_t>(n) - 1;
  std::memcpy(dest, text, len);
  dest[len] = '\0';
  return static_cast<int16_t>(len);
}

// Copies the first `n` bytes of `text` and a NUL to `dest`, but never the
// first part of a character of a UTF-16 profile, where the text is UTF-8 of
// the profile's own characters. Returns the bytes copied, the NUL not
// counted.
std::size_t cut_copy(char* dest, const std::string& text, std::size_t n, bool utf16) {
  if (n < text.size() && utf16) n = profile::utf8_cut(text.data(), text.size(), n);
  n = std::min(n, text.size());
  std::memcpy(dest, text.data(), n);
  dest[n] = '\0';
  return n;
}

// The keyed read of WinINI_GetProfileString: the value cut to the buffer.
// Returns -1 when nothing was found.
int read_key(LineWalk& walk, const char* app, const char* key, char* out, int nsize) {
  const Dialect dialect(false);
  // One byte beyond the buffer's room tells where a cut falls.
  ValueText value(dialect, static_cast<std::size_t>(nsize));
  std::string near;
  const Found found = find_value(walk, app, key, value, &near);
  if (walk.failed()) return -1;
  record(found, near);
  if (found != Found::kYes) return -1;
  const std::size_t len = value.length();
  status::length(len);
  if (len == 0) status::answer(PRFMOD_EMPTY_VALUE);
  const std::size_t room = static_cast<std::size_t>(nsize) - 1;
  if (len <= room) return static_cast<int>(cut_copy(out, value.kept(), len, false));
  return static_cast<int>(cut_copy(out, value.kept(), room, walk.utf16()));
}

// The listing of WinINI_GetProfileString: every key line of the section
// into `out`, and one more NUL. Returns -1 when the section has no key
// line, else the bytes the entries took. An entry that does not fit whole
// is cut and ends the list.
int list_into(LineWalk& walk, const char* app, char* out, int nsize) {
  char* pr = out;
  std::size_t prnsize = static_cast<std::size_t>(nsize);
  std::string line;
  const Found found = list_section(walk, app, [&](LineWalk& w) {
    // The entry, its NUL and the terminator's byte must fit; one byte
    // beyond tells where a cut falls.
    take_line(w, line, prnsize);
    const bool whole = line.size() + 1 < prnsize;
    std::size_t pclen = 0;
    if (whole) {
      pclen = cut_copy(pr, line, line.size(), false) + 1;
    } else if (prnsize >= 2) {
      pclen = cut_copy(pr, line, prnsize - 2, w.utf16()) + 1;
    }
    pr += pclen;
    prnsize -= pclen;
    return whole;
  });
  if (walk.failed()) return -1;
  record(found, std::string());
  if (found != Found::kYes) return -1;
  *pr = '\0';
  return nsize - static_cast<int>(prnsize);
}

// The integer conversion of a value: C's strtol with base 0, in 32 bits
// with clamping, then the low 16 bits read as signed.
int16_t to_int16(const char* s) {
  const long long value = std::clamp<long long>(std::strtoll(s, nullptr, 0), INT32_MIN, INT32_MAX);
  return static_cast<int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(value)));
}

// What a read gives when it finds nothing: the default, if there is one.
int16_t not_found(const char* dflt, char* out, int nsize) {
  return dflt == nullptr ? 0 : bounded_copy(out, dflt, nsize);
}

// Checks the arguments of prfmod_read and prfmod_list and opens the
// profile. False, with the reason recorded, when the call cannot go on.
bool start_read(prfmod_txn* txn, const char* section, const char* file, unsigned flags, dos::TextReader& in) {
  if (section == nullptr || file == nullptr || (flags & ~(PRFMOD_CHECK | PRFMOD_RELAXED)) != 0) {
    status::fail(PRFMOD_BAD_CALL);
    return false;
  }
  return profile::open_view(txn, file, in);
}

// Hands `len` bytes at `text` to `fn`; false, with the reason recorded,
// when it asks to stop.
bool hand_out(prfmod_text_fn fn, void* ctx, const char* text, std::size_t len) {
  if (fn == nullptr || fn(ctx, text, len) == 0) return true;
  status::fail(PRFMOD_HOST_ERROR);
  return false;
}

}  // namespace
}  // namespace prfmod

using prfmod::Found;
using prfmod::LineWalk;
using prfmod::not_found;
using prfmod::to_int16;
namespace status = prfmod::status;

int16_t WinINI_GetProfileString(const char* lpApplicationName, const char* lpKeyName, const char* lpDefault,
                                char* lpReturnedString, int16_t nsize, const char* lpFileName) noexcept try {
  status::begin();
  if (lpApplicationName == nullptr || lpReturnedString == nullptr || lpFileName == nullptr || nsize < 4) {
    status::fail(PRFMOD_BAD_CALL);
    return 0;
  }
  prfmod::dos::TextReader inifile;
  if (prfmod::profile::open_view(nullptr, lpFileName, inifile)) {
    const prfmod::profile::Dialect dialect(false);
    LineWalk walk(inifile, dialect);
    int got = lpKeyName ? prfmod::read_key(walk, lpApplicationName, lpKeyName, lpReturnedString, nsize)
                        : prfmod::list_into(walk, lpApplicationName, lpReturnedString, nsize);
    // After a read error the file seen was cut short, so what was found is
    // no answer: a listing would lack lines and a value could be cut.
    if (walk.failed()) status::fail(PRFMOD_READ_ERROR);
    if (got >= 0 && !walk.failed()) return static_cast<int16_t>(got);
  }
  return not_found(lpDefault, lpReturnedString, nsize);
} catch (...) {
  // Memory ran short: opening the profile (the host spelling of its name)
  // or holding a line. A profile that cannot be read so is one not found.
  status::fail(PRFMOD_NO_MEMORY);
  return not_found(lpDefault, lpReturnedString, nsize);
}

int16_t WinINI_GetProfileInt(const char* lpApplicationName, const char* lpKeyName, int16_t nDefault,
                             const char* lpFileName) noexcept {
  static const char kSentinel[] = "$DEF$";
  char s[50];
  int16_t rc = WinINI_GetProfileString(lpApplicationName, lpKeyName, kSentinel, s, sizeof s, lpFileName);
  if (rc == 0 || std::strcmp(s, kSentinel) == 0) return nDefault;
  return to_int16(s);
}

int prfmod_read(prfmod_txn* txn, const char* section, const char* key, const char* file, unsigned flags,
                prfmod_text_fn fn, void* ctx) noexcept try {
  status::begin();
  prfmod::dos::TextReader in;
  if (key == nullptr) {
    status::fail(PRFMOD_BAD_CALL);
    return 0;
  }
  if (!prfmod::start_read(txn, section, file, flags, in)) return 0;
  const prfmod::profile::Dialect dialect((flags & PRFMOD_RELAXED) != 0);
  LineWalk walk(in, dialect);
  prfmod::profile::ValueText value(dialect, SIZE_MAX);
  std::string near;
  const Found found = prfmod::find_value(walk, dialect.asked(section), dialect.asked(key), value, &near);
  if (walk.failed()) {
    status::fail(PRFMOD_READ_ERROR);
    return 0;
  }
  prfmod::record(found, near);
  if (found != Found::kYes) return 0;
  const std::size_t len = value.length();
  status::length(len);
  if (len == 0) status::answer(PRFMOD_EMPTY_VALUE);
  in.close();
  const std::string text = value.release();
  return prfmod::hand_out(fn, ctx, text.c_str(), text.size()) ? 1 : 0;
} catch (...) {
  status::fail(PRFMOD_NO_MEMORY);
  return 0;
}

int prfmod_list(prfmod_txn* txn, const char* section, const char* file, unsigned flags, prfmod_text_fn fn,
                void* ctx) noexcept try {
  status::begin();
  prfmod::dos::TextReader in;
  if (!prfmod::start_read(txn, section, file, flags, in)) return 0;
  const prfmod::profile::Dialect dialect((flags & PRFMOD_RELAXED) != 0);
  LineWalk walk(in, dialect);
  std::string line;
  bool stopped = false;
  const Found found = prfmod::list_section(walk, dialect.asked(section), [&](LineWalk& w) {
    prfmod::take_line(w, line, SIZE_MAX);
    stopped = !prfmod::hand_out(fn, ctx, line.c_str(), line.size());
    return !stopped;
  });
  if (stopped) return 0;
  if (walk.failed()) {
    status::fail(PRFMOD_READ_ERROR);
    return 0;
  }
  prfmod::record(found, std::string());
  return found == Found::kYes ? 1 : 0;
} catch (...) {
  status::fail(PRFMOD_NO_MEMORY);
  return 0;
}
