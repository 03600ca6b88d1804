// The parts of the directory search that are the same on every host: the
// matching rule, and where a record keeps what it looks for.
#ifndef PRFMOD_TEXT_SEARCH_H_
#define PRFMOD_TEXT_SEARCH_H_

#include "prfmod/filesys.h"

namespace prfmod::dos {

// Whether `name` matches `pattern` by the directory search's rule.
bool name_matches(const char* pattern, const char* name);

// For the hosts' searches: fills a fresh record (all else zero) with the
// directory part of `path` (empty for the current directory), its last
// component as the pattern, and `mask`. Returns false, errno ENAMETOOLONG,
// when they do not fit the record.
[[nodiscard]] bool begin_search(const char* path, ffblk* fh, int mask);

// The directory part (empty for the current directory) and the pattern
// that the record `fh` keeps. Returns false, with errno EINVAL, when it
// holds no readable search, and with errno ENOENT when its pattern is empty
// (nothing matches it).
[[nodiscard]] bool search_target(const ffblk& fh, const char** dir, const char** pattern);

}  // namespace prfmod::dos

#endif  // PRFMOD_TEXT_SEARCH_H_
