// File-name helpers: building a DOS-style name from arbitrary text, and
// locating or replacing the parts of a backslash-separated path. (This
// file's name is part of the message of the assertion in MakeDOSFileName,
// which users see; it stays as it is.)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/abort.h"
#include "prfmod/filesys.h"

const char validOtherChars[] = "~!@#$%^&()-_{}'0123456789";

namespace prfmod {
namespace {

// A name of 8 characters, the dot and an extension of 4, and the NUL.
constexpr std::size_t kNameBuf = 14;
constexpr std::size_t kNameMax = 8;
constexpr std::size_t kExtMax = 4;

// Reports a broken precondition and ends the program as an abort ends a DOS
// program. It does not depend on NDEBUG, so release builds keep the check.
// `file` is reduced to its last component, so the message names the module
// and not the directory it was built in.
[[noreturn]] void assertion_failed(const char* expr, const char* file, int line) {
  const char* slash = std::strrchr(file, '/');
  char message[256];
  std::snprintf(message, sizeof message, "Assertion failed: %s, file %s, line %d\n", expr,
                slash != nullptr ? slash + 1 : file, line);
  dos::abort_program(message);
}

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c != '\0' && std::strchr(validOtherChars, c) != nullptr);
}

// Copies the name characters of `org` into `out` (kNameBuf bytes) as the
// name, and the extension when the text starts one; NUL-terminates it.
// Returns whether an extension was started.
bool copy_name(char* out, const char* org) {
  bool hasext = false;
  std::size_t count = 0;
  while (*org != '\0' && count < (hasext ? kExtMax : kNameMax)) {
    if (is_name_char(*org)) {
      *out++ = *org;
      ++count;
    }
    ++org;
    // Tested after every consumed character, the eighth copied one too.
    if (!hasext && count > 0 && *org == '.') {
      hasext = true;
      count = 0;
      *out++ = *org++;
    }
  }
  *out = '\0';
  return hasext;
}

}  // namespace
}  // namespace prfmod

using prfmod::assertion_failed;
using prfmod::copy_name;
using prfmod::kNameBuf;

char* MakeDOSFileName(char* newfilename, const char* orgfilename, const char* defext) noexcept {
  if (orgfilename == nullptr) assertion_failed("orgfilename!=NULL", __FILE__, __LINE__);

  // The name is built aside first: its length decides what to allocate.
  char stem[kNameBuf];
  const char* dot = "";
  const char* ext = "";
  if (!copy_name(stem, orgfilename)) {
    dot = defext[0] == '.' ? "" : ".";
    ext = defext;
  }
  std::size_t stem_len = std::strlen(stem);
  std::size_t dot_len = std::strlen(dot);
  std::size_t need = stem_len + dot_len + std::strlen(ext) + 1;

  char* out = newfilename;
  if (out == nullptr) {
    // Never less than the 14 bytes callers may count on for reuse.
    out = static_cast<char*>(std::malloc(std::max(need, kNameBuf)));
    if (out == nullptr) return nullptr;
  }
  std::memcpy(out, stem, stem_len);
  std::memcpy(out + stem_len, dot, dot_len);
  std::memcpy(out + stem_len + dot_len, ext, need - stem_len - dot_len);
  return out;
}

char* SetFileExt(char* file, const char* ext) noexcept {
  char* pos = QueryFileExt(file);
  if (*pos != '.') *pos = '.';
  std::strcpy(pos + 1, ext);
  return file;
}

const char* QueryFilename(const char* fullname) noexcept {
  const char* pos = fullname + std::strlen(fullname);
  while (pos != fullname && pos[-1] != '\\') --pos;
  return pos;
}

const char* QueryFileExt(const char* fullname) noexcept {
  const char* dot = std::strrchr(fullname, '.');
  const char* sep = std::strrchr(fullname, '\\');
  if (dot != nullptr && (sep == nullptr || dot > sep)) return dot;
  return fullname + std::strlen(fullname);
}

char* NoDot(char* s) noexcept {
  if (s[0] == '.') std::memmove(s, s + 1, std::strlen(s));
  return s;
}
