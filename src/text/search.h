// The DOS directory search, the same on every host over the host's listing
// of a directory (host/find.h): the matching rule, and where a record keeps
// what it looks for.
//
// findfirst and findnext fill an ffblk (include/prfmod/filesys.h, which also
// gives the matching rules and the attribute mapping).
#ifndef PRFMOD_TEXT_SEARCH_H_
#define PRFMOD_TEXT_SEARCH_H_

#include "host/attrib.h"
#include "prfmod/filesys.h"

namespace prfmod::dos {

// Whether `name` matches `pattern` by the directory search's rule.
bool name_matches(const char* pattern, const char* name);

// Whether an entry with the DOS attributes `attrib` is one a search with
// `mask` yields: each of its hidden, system and directory bits is set in the
// mask too.
constexpr bool mask_admits(int mask, int attrib) {
  return (attrib & (kHidden | kSystem | kDirectory) & ~mask) == 0;
}

// Starts a new search in `fh` (whatever it held before) for the entries of the
// directory part of `path` (backslash or slash separates; no separator means
// the current directory) whose names match the pattern in its last component
// and whose hidden, system and directory bits are all set in `mask`. Fills
// `fh` with the first such entry and returns 0. Returns -1 with errno set when
// none matches (ENOENT), the path is empty or ends in a separator (ENOENT), is
// longer than a host path may be (ENAMETOOLONG), or the directory cannot be
// read (errno from the host). Entries that vanish while the search looks at
// them, or that cannot be examined, are passed over.
[[nodiscard]] int findfirst(const char* path, ffblk* fh, int mask);

// Goes on with the search in `fh`, which must come from an earlier findfirst
// or findnext on it, with the same pattern and mask: fills `fh` with the next
// matching entry and returns 0, or returns -1 with errno set when no further
// entry matches (ENOENT) or the directory cannot be read. On -1 the entry
// fields keep the entry found last. A record no search has started (all
// zeros) finds nothing.
[[nodiscard]] int findnext(ffblk* fh);

}  // namespace prfmod::dos

#endif  // PRFMOD_TEXT_SEARCH_H_
