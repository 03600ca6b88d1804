// prfmod's line classifier, for C++ programs: the one piece of the profile
// engine that is a class. <prfmod/profile.h> includes it for C++.
//
// Threads: an INI_String is a plain object with no shared state. Different
// objects may be used by different threads at once; one object may be read
// (IsAppTag, IsValue) by several threads at once, but not while one of them
// calls SetLine.
#ifndef PRFMOD_INI_STRING_H_
#define PRFMOD_INI_STRING_H_

#ifndef __cplusplus
#error "prfmod/ini_string.h declares a C++ class; C programs include prfmod/profile.h"
#endif

#include <stdint.h>

#include "prfmod/api.h"

// Classifies one profile line as a section header, a key line or neither,
// and splits it. The classifier only points at the caller's line: it neither
// copies nor changes it, and owns no memory.
class PRFMOD_API INI_String {
 public:
  // No current line: IsAppTag and IsValue give 0 until SetLine is called.
  INI_String() noexcept;
  // The same as INI_String() followed by SetLine(line).
  explicit INI_String(const char* line) noexcept;

  // Makes `line` (NUL-terminated, owned by the caller, unchanged while it is
  // classified) the current line. Nothing is copied or tested; null means
  // no current line.
  void SetLine(const char* line) noexcept;

  // Section-header test: the line has at least 2 characters, the first is
  // '[' and the last is ']'. On a header writes the name between them (the
  // line's length minus 2 characters, then a NUL) to `tag` and returns 1.
  // Returns 0, with `tag` untouched, for any other line, a null `tag`, or
  // no current line. `tag` needs room for the line's length minus 1 bytes.
  int16_t IsAppTag(char* tag) const noexcept;

  // Key-line split: when the line contains '=', writes the key (everything
  // before the first '=', untrimmed) to `tag` and the value (the text after
  // it by the value rule: one leading quote dropped, then trailing blanks,
  // then one trailing quote) to `value`, and returns 1. Does not itself
  // exclude section headers. Returns 0, with both buffers untouched, when
  // there is no '=', either buffer is null, or there is no current line.
  // Neither buffer receives more bytes, NUL included, than the line has
  // characters.
  int16_t IsValue(char* tag, char* value) const noexcept;

  // The current line, or null.
  const char* linebuf;
};

#endif  // PRFMOD_INI_STRING_H_
