// Profile engine internals shared by the reader and the writer: how a line
// is classified and how names match, in either dialect.
#ifndef PRFMOD_PROFILE_DIALECT_H_
#define PRFMOD_PROFILE_DIALECT_H_

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace prfmod::profile {

// Size of the buffer that holds the part of a line that classifies it: a
// line is known by its first 255 characters.
constexpr std::size_t kLineBuf = 256;

// Whether a section name or key `a` matches `b`: the same length, and each
// pair of bytes equal after mapping a-z to A-Z. No other byte folds.
bool names_match(const char* a, const char* b);
bool names_match(std::string_view a, std::string_view b);

// Blanks and tabs, which the common dialect drops around a line, a name and
// the start of a value.
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
std::string_view trim_blanks(std::string_view s);

// How lines are read. The profile format itself compares names whole and
// knows no comment; the common dialect (`key = value`, `; comment`,
// `# comment`, indented lines) classifies a line with the blanks and tabs
// at its ends dropped, takes a line that then opens with ';' or '#' for a
// comment, and compares names with the blanks and tabs at their ends
// dropped.
class Dialect {
 public:
  explicit Dialect(bool relaxed) : relaxed_(relaxed) {}
  bool relaxed() const { return relaxed_; }

  // A name asked for, as it is compared.
  std::string_view asked(const char* name) const {
    return relaxed_ ? trim_blanks(std::string_view(name)) : std::string_view(name);
  }

  // Whether `line` (its text up to its first NUL; `whole` false when it is
  // only the first 255 characters of a longer line, which is never a
  // header) is a section header, and its name as compared.
  bool header(std::string_view line, bool whole, std::string_view* name) const;

  // Whether the whole line `line` is a header of the section `app`.
  bool header_named(std::string_view line, std::string_view app) const {
    std::string_view name;
    return header(line, true, &name) && names_match(name, app);
  }

  // Whether `line` is a key line: its key as compared, where its '=' stands
  // and where its value's text starts. A header is not ruled out here.
  bool key_line(std::string_view line, std::string_view* key, std::size_t* eq, std::size_t* value_at) const;

  // Whether `line` is a comment line (only the common dialect has them).
  bool comment(std::string_view line) const;

  // Whether `c` is dropped at the end of a value before its closing quote
  // is looked for: a blank, and in the common dialect a tab too.
  bool trailing(char c) const { return c == ' ' || (relaxed_ && c == '\t'); }

  // Why a set of `key` to `value` in section `app` (the names as asked)
  // would write what reads back as something else: a prfmod_code, or
  // PRFMOD_OK. A name or value holding CR, LF or Ctrl-Z; a key holding '='
  // or, in the common dialect, opening with ';' or '#'; a header longer
  // than 255 characters or a key that pushes '=' past the 255th; a key line
  // `key=value` that reads as a header. The key lines that the common
  // dialect shapes after the profile's own are judged by key_line_refusal
  // as they are written.
  int set_refusal(const char* app, const char* key, const char* value) const;

  // Why the key line `line`, whose key holds no '=', would not read back as
  // a key line: a section header (PRFMOD_SET_HEADER), a comment
  // (PRFMOD_SET_COMMENT), or its '=' past the 255th character, where the
  // reader no longer sees it (PRFMOD_SET_TOO_LONG). PRFMOD_OK when it reads
  // back.
  int key_line_refusal(std::string_view line) const;

 private:
  bool relaxed_;
};

// The value rule over a value's text that comes in pieces, of any length:
// one opening quote dropped (in the common dialect after the blanks and
// tabs before it), then the blanks at the end (and tabs, in the common
// dialect), then one closing quote. Keeps at most `cap` bytes of the text,
// so that a caller with a small buffer needs no more.
class ValueText {
 public:
  ValueText(const Dialect& dialect, std::size_t cap) : dialect_(dialect), cap_(cap) {}

  // Takes the next `len` bytes of the text.
  void add(const char* data, std::size_t len);

  // The value's whole length.
  std::size_t length() const;
  // The value's first min(length(), cap) bytes, and the text byte after
  // them when one was kept.
  const std::string& kept() const { return kept_; }
  // Hands over the value's kept bytes: all of it when `cap` was no limit.
  std::string release() {
    kept_.resize(std::min(length(), kept_.size()));
    return std::move(kept_);
  }

 private:
  const Dialect& dialect_;
  std::size_t cap_;
  bool started_ = false;  // the opening quote, if any, has been dropped
  std::string kept_;
  std::size_t total_ = 0;     // bytes of text after the opening quote
  std::size_t body_end_ = 0;  // the end of the text but its trailing blanks
  char last_ = 0;             // the byte before them
};

// The longest start of the `len` bytes of UTF-8 at `text`, of at most `n`
// bytes, that ends on a character's end: a cut there leaves no part of a
// character behind. `text` must hold a byte at `n` when n < len.
std::size_t utf8_cut(const char* text, std::size_t len, std::size_t n);

}  // namespace prfmod::profile

#endif  // PRFMOD_PROFILE_DIALECT_H_
