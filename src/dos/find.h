// Host layer: the DOS directory search over a host directory.
//
// findfirst and findnext fill an ffblk (include/prfmod/filesys.h, which also
// gives the matching rules and the attribute mapping). The whole search state
// lives in the record: each call opens the directory, goes on from the
// place in the listing that the record keeps (an offset on POSIX hosts, a
// count of entries on Windows), and closes the directory before it returns.
// So a search needs no closing, and abandoning one leaks nothing.
#ifndef PRFMOD_DOS_FIND_H_
#define PRFMOD_DOS_FIND_H_

#include <cstdint>
#include <ctime>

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

#if !defined(_WIN32)
// The DOS packed time and date of the moment `t`, in local time. Moments
// before 1980-01-01 00:00:00 give that moment; moments after the last one the
// form can hold, 2107-12-31 23:59:58, give that one.
void pack_dos_time(std::time_t t, uint16_t* ftime, uint16_t* fdate);
#endif  // !_WIN32

}  // namespace prfmod::dos

#endif  // PRFMOD_DOS_FIND_H_
