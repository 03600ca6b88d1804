#include "cli/frontend.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "dos/textfile.h"
#include "prfmod/profile.h"

namespace prfmod {
namespace {

// Value buffer of a key read: at most 255 characters and the NUL.
constexpr int kValueBufSize = 256;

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
  std::fputs("PRFMOD for " "DOS " "v1:1 (18-Dec-94) " "(c) the prfmod developers\n", stderr);
}

void showHelp() {
  for (const char* line : kHelp) put_line(stdout, line);
}

std::string joinArguments(int count, const char* const* args) {
  std::string cmdbuf;
  for (int i = 0; i < count; ++i) {
    bool space = std::strchr(args[i], ' ') != nullptr;
    if (space) cmdbuf += '"';
    cmdbuf += args[i];
    if (space) cmdbuf += '"';
    if (i + 1 < count) cmdbuf += ' ';
  }
  return cmdbuf;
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
    rc = processline(line.data());
  }
  if (!any || in.error()) rc = 1;
  return rc;
}

}  // namespace prfmod
