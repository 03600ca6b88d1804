// The profile reader: one key's value, a section listing, an integer.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dos/textfile.h"
#include "prfmod/profile.h"
#include "profile/names.h"

namespace prfmod {
namespace {

using profile::kLineBuf;
using profile::names_match;

// One pass through a profile as the reader sees it, line by line. A line
// longer than 255 characters is taken as its first 255 characters, which
// classify it, and it is never a section header; the rest of it is passed
// over.
class LineWalk {
 public:
  explicit LineWalk(dos::TextReader& in) : in_(in) { inistr_.SetLine(line_); }

  // Passes over the lines that cannot be section headers and reads the next
  // one that may be. Returns false at the end of the file.
  bool next_header_candidate() { return in_.skip_to_line_starting_with('[') && next(); }

  // Reads the next line. Returns false at the end of the file.
  bool next() {
    std::size_t len;
    bool ended;
    if (!in_.read_piece(line_, kLineBuf - 1, &len, &ended)) return false;
    long_ = !ended;
    if (long_) in_.skip_rest_of_line();
    return true;
  }
  const char* line() const { return line_; }
  // Whether a read failed: the file may have been cut short anywhere, the
  // current line included.
  bool failed() const { return in_.error(); }
  bool header() { return !long_ && inistr_.IsAppTag(tag_) != 0; }
  bool key_line() { return inistr_.IsValue(tag_, val_) != 0; }
  const char* tag() const { return tag_; }
  const char* val() const { return val_; }

 private:
  dos::TextReader& in_;
  INI_String inistr_;
  char line_[kLineBuf];
  bool long_ = false;
  char tag_[kLineBuf];
  char val_[kLineBuf];
};

// Copies `text` into a buffer of n bytes: whole when shorter than n, else
// its first n - 1 characters. Returns the number of characters copied.
int16_t bounded_copy(char* dest, const char* text, int n) {
  std::size_t len = std::strlen(text);
  if (len >= static_cast<std::size_t>(n)) len = static_cast<std::size_t>(n) - 1;
  std::memcpy(dest, text, len);
  dest[len] = '\0';
  return static_cast<int16_t>(len);
}

// Reads up to and including the first header named `app`.
bool find_section(LineWalk& walk, const char* app) {
  while (walk.next_header_candidate()) {
    if (walk.header() && names_match(walk.tag(), app)) return true;
  }
  return false;
}

// Walks the section to the first line of `key` and copies its value.
// Returns -1 when the section has no such line, or the line may have been
// cut short by a read error, else the value's length.
int read_key(LineWalk& walk, const char* key, char* out, int nsize) {
  while (walk.next()) {
    if (walk.header()) break;
    if (walk.key_line() && names_match(walk.tag(), key)) {
      return walk.failed() ? -1 : bounded_copy(out, walk.val(), nsize);
    }
  }
  return -1;
}

// Lists every key line of the section into `out` and ends the list with one
// more NUL. Returns -1 when the section has no key line, else the bytes the
// entries took. An entry that does not fit whole is cut and ends the list.
int list_section(LineWalk& walk, char* out, int nsize) {
  char* pr = out;
  int prnsize = nsize;
  bool got_tag = false;
  bool comp = false;
  while (!comp && walk.next()) {
    if (walk.header()) break;
    if (!walk.key_line()) continue;
    got_tag = true;
    int len = static_cast<int>(std::strlen(walk.line()));
    int pclen;
    if (len + 1 < prnsize) {
      std::memcpy(pr, walk.line(), static_cast<std::size_t>(len) + 1);
      pclen = len + 1;
    } else {
      if (prnsize >= 2) {
        std::memcpy(pr, walk.line(), static_cast<std::size_t>(prnsize) - 2);
        pr[prnsize - 2] = '\0';
      }
      pclen = prnsize >= 2 ? prnsize - 1 : 0;
      comp = true;
    }
    pr += pclen;
    prnsize -= pclen;
  }
  if (!got_tag) return -1;
  *pr = '\0';
  return nsize - prnsize;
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

}  // namespace
}  // namespace prfmod

using prfmod::find_section;
using prfmod::LineWalk;
using prfmod::list_section;
using prfmod::not_found;
using prfmod::read_key;
using prfmod::to_int16;

int16_t WinINI_GetProfileString(const char* lpApplicationName, const char* lpKeyName, const char* lpDefault,
                                char* lpReturnedString, int16_t nsize, const char* lpFileName) noexcept try {
  if (lpApplicationName == nullptr || lpReturnedString == nullptr || lpFileName == nullptr) return 0;
  if (nsize < 4) return 0;
  prfmod::dos::TextReader inifile;
  if (inifile.open(lpFileName)) {
    LineWalk walk(inifile);
    if (find_section(walk, lpApplicationName)) {
      int got = lpKeyName ? read_key(walk, lpKeyName, lpReturnedString, nsize)
                          : list_section(walk, lpReturnedString, nsize);
      // After a read error the file seen was cut short, so what was found is
      // no answer: a listing would lack lines and a value could be cut.
      if (got >= 0 && !walk.failed()) return static_cast<int16_t>(got);
    }
  }
  return not_found(lpDefault, lpReturnedString, nsize);
} catch (...) {
  // Only opening the profile allocates (the host spelling of its name): a
  // profile that cannot be opened for want of memory is one not found.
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
