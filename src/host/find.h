// Host layer: the DOS directory search over a host directory.
//
// findfirst and findnext fill an ffblk (include/prfmod/filesys.h, which also
// gives the matching rules and the attribute mapping). The whole search state
// lives in the record: each call opens the directory, goes on from the
// place in the listing that the record keeps (an offset on POSIX hosts, a
// count of entries on Windows), and closes the directory before it returns.
// So a search needs no closing, and abandoning one leaks nothing.
#ifndef PRFMOD_HOST_FIND_H_
#define PRFMOD_HOST_FIND_H_

#include "prfmod/filesys.h"

namespace prfmod::dos {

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

#endif  // PRFMOD_HOST_FIND_H_
