#include "cli/frontend.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "dos/textfile.h"
#include "prfmod/profile.h"
#include "profile/names.h"

namespace prfmod {
namespace {

// Value buffer of a key read: a value is part of a line, so a line's
// buffer holds any.
constexpr int kValueBufSize = static_cast<int>(profile::kLineBuf);

const char* const kHelp[] = {
    "",
    "Windows-style profile file manipulation from the command line.",
    "",
    "Command line operation:",
    " - read a keyed value",
    "     PRFMOD inifile section keyname",
    " - read a keyed value, with default",
    "     PRFMOD inifile section keyname default",
    " - set a keyed value",
    "     PRFMOD inifile section keyname=value",
    " - delete a keyed value",
    "     PRFMOD inifile section keyname=",
    " - read an entire section",
    "     PRFMOD inifile section",
    " - delete an entire section",
    "     PRFMOD inifile section=",
    "",
    "Batch operation:",
    " - read and execute a series of operations from command file",
    "     PRFMOD @filename",
    "",
    "NB: any term that contains embedded spaces should be surrounded",
    "    by single or double quotes",
};

// Writes `text` and a line end to `out` and flushes it, so that a script
// reading our output sees each line as soon as it is complete. Returns
// whether the line was handed on whole.
bool put_line(std::FILE* out, const char* text) {
  bool ok = std::fputs(text, out) >= 0;
  ok = std::fputc('\n', out) != EOF && ok;
  return std::fflush(out) == 0 && ok;
}

// Whether the character at `p`, the `offset`-th of the scan, is the
// delimiter `eop` and not escaped by a backslash just before it. The first
// character scanned has no character of the term before it, and what lies
// before the term is either nothing or a NUL left by an earlier split, so
// it is never escaped.
bool ends_term(const char* p, std::size_t offset, char eop) {
  return *p == eop && (offset == 0 || p[-1] != '\\');
}

// Whether every `c` in `arg` has a backslash just before it, so that none
// ends a term that `c` delimits.
bool all_escaped(const char* arg, char c) {
  for (const char* p = std::strchr(arg, c); p != nullptr; p = std::strchr(p + 1, c)) {
    if (p == arg || p[-1] != '\\') return false;
  }
  return true;
}

bool is_quote(char c) { return c == '\'' || c == '"'; }

// Whether `arg` stands for a quote of the user's own rather than a term
// that the joiner must carry.
bool opens_own_quote(const char* arg) { return is_quote(*arg) && std::strchr(arg, ' ') == nullptr; }

// The index of the argument that ends the quote that args[first] opens:
// the one holding the next such quote with no backslash just before it.
// `count` when none does; -1 when that quote is not the last character of
// its argument. The character before each later argument is the joining
// blank, so a quote at its start always closes.
int closing_argument(int count, const char* const* args, int first) {
  const char q = *args[first];
  for (int i = first; i < count; ++i) {
    const char* a = args[i];
    for (const char* p = i == first ? a + 1 : a; *p != '\0'; ++p) {
      if (*p == q && (p == a || p[-1] != '\\')) return p[1] == '\0' ? i : -1;
    }
  }
  return count;
}

// Appends `arg` to `line` as one term of its own, in the first form that
// the splitter gives back whole (see joinArguments). Returns false when
// none does.
bool append_term(std::string* line, const char* arg, bool last) {
  const std::size_t n = std::strlen(arg);
  // Whatever ends the term, a blank or a closing quote, would follow the
  // backslash and so be kept in the term: only the end of the line ends it.
  const bool backslash_end = n > 0 && arg[n - 1] == '\\';
  if (backslash_end && !last) return false;
  char q = '\0';
  if (std::strchr(arg, ' ') != nullptr) {
    if (all_escaped(arg, '"')) {
      q = '"';
    } else if (all_escaped(arg, '\'')) {
      q = '\'';
    } else if (!all_escaped(arg, ' ') || is_quote(*arg)) {
      return false;
    }
  }
  if (q != '\0') *line += q;
  line->append(arg, n);
  if (q != '\0' && !backslash_end) *line += q;
  return true;
}

// Writes each entry of a section listing on a line of its own. Returns
// whether every line was written.
bool print_listing(const char* s) {
  bool ok = true;
  do {
    ok = put_line(stdout, s) && ok;
    s += std::strlen(s) + 1;
  } while (*s != '\0');
  return ok;
}

// Section operations: no key term. A section term ending in '=' deletes
// the section named by the rest; any other lists it.
int section_operation(const char* file, char* section) {
  std::size_t n = std::strlen(section);
  if (n > 0 && section[n - 1] == '=') {
    section[n - 1] = '\0';
    return WinINI_WriteProfileString(section, nullptr, nullptr, file) != 0 ? 0 : 1;
  }
  std::vector<char> s(kListingBufSize);
  int got = WinINI_GetProfileString(section, nullptr, "", s.data(), kListingBufSize, file);
  // A full buffer may hold a cut entry or lack entries: print nothing rather
  // than a listing that looks whole.
  if (got == 0 || got >= kListingBufSize - 1) return 1;
  // A read whose result cannot be delivered (a full disk, a closed pipe)
  // has failed, whatever the reader found.
  return print_listing(s.data()) ? 0 : 1;
}

// Key operations: `key=value` sets, `key=` deletes, a key without '=' reads
// (with `def` as the default; never null).
int key_operation(const char* file, const char* section, char* key, const char* def) {
  if (char* eq = std::strchr(key, '=')) {
    *eq = '\0';
    const char* value = eq[1] != '\0' ? eq + 1 : nullptr;
    return WinINI_WriteProfileString(section, key, value, file) != 0 ? 0 : 1;
  }
  char s[kValueBufSize];
  if (WinINI_GetProfileString(section, key, def, s, kValueBufSize, file) == 0) return 1;
  return put_line(stdout, s) ? 0 : 1;
}

}  // namespace

void signOn() {
  // One string, so that the unbuffered error stream takes it in one write
  // rather than one for each piece.
  std::fputs(
      "PRFMOD for "
      "DOS "
      "v1:1 (18-Dec-94) "
      "(c) the prfmod developers\n",
      stderr);
}

bool showHelp() {
  bool ok = true;
  for (const char* line : kHelp) ok = put_line(stdout, line) && ok;
  return ok;
}

bool joinArguments(int count, const char* const* args, std::string* cmdbuf) {
  std::string& line = *cmdbuf;
  line.clear();
  for (int i = 0; i < count; ++i) {
    if (opens_own_quote(args[i])) {
      int close = closing_argument(count, args, i);
      if (close < 0) return false;
      // The user's quote runs to the end of the line when nothing closes it.
      if (close == count) close = count - 1;
      for (; i < close; ++i) line.append(args[i]) += ' ';
      line += args[i];
    } else if (!append_term(&line, args[i], i + 1 == count)) {
      return false;
    }
    if (i + 1 < count) line += ' ';
  }
  return true;
}

int processargs(int count, const char* const* args) {
  std::string cmdbuf;
  if (!joinArguments(count, args, &cmdbuf)) return 1;
  return processline(cmdbuf.data());
}

char* extractParam(char** newstart, int removeQuotes, char* start) {
  if (start == nullptr) {
    if (newstart != nullptr) *newstart = nullptr;
    return nullptr;
  }
  char eop = ' ';
  bool quoted = *start == '\'' || *start == '"';
  char* term = start;
  char* p = start;
  if (quoted) {
    eop = *start;
    ++p;
    if (removeQuotes) term = p;
  }
  std::size_t offset = 0;
  while (*p != '\0' && !ends_term(p, offset, eop)) {
    ++p;
    ++offset;
  }
  if (quoted && *p == eop) {
    if (removeQuotes) *p = '\0';
    ++p;
  }
  char* rest = nullptr;
  if (*p != '\0') {
    *p = '\0';
    rest = p + 1;
  }
  if (newstart != nullptr) *newstart = rest;
  return term;
}

int processline(char* l) {
  if (*l == '\0') return 1;
  char* pSection = nullptr;
  char* pKeyName = nullptr;
  char* pDefault = nullptr;
  char* dummy = nullptr;
  char* pFileName = extractParam(&pSection, 1, l);
  pSection = extractParam(&pKeyName, 1, pSection);
  int ini_key = 0;
  int ini_def = 0;
  if (pKeyName != nullptr) {
    pKeyName = extractParam(&pDefault, 1, pKeyName);
    ini_key = 1;
  }
  if (pDefault != nullptr) {
    pDefault = extractParam(&dummy, 1, pDefault);
    ini_def = 1;
  }
  if (pSection == nullptr) return 1;
  if (!ini_key) return section_operation(pFileName, pSection);
  return key_operation(pFileName, pSection, pKeyName, ini_def ? pDefault : "");
}

int processfile(const char* name) {
  dos::TextReader in;
  if (!in.open(name)) return 1;
  std::string line;
  bool any = false;
  int rc = 0;
  while (rc == 0 && in.read_line(line)) {
    any = true;
    // A line with a NUL would end there and run what stands before it, one
    // with a CR inside it would run lines that a CR-only line end kept apart
    // as one, and one with malformed UTF-16 would set or look for a U+FFFD
    // that the file does not hold: commands that were never written.
    const bool exact =
        line.find('\0') == std::string::npos && !in.line_has_stray_cr() && in.malformed_at() >= in.offset();
    rc = exact ? processline(line.data()) : 1;
  }
  if (!any || in.error()) rc = 1;
  return rc;
}

}  // namespace prfmod
