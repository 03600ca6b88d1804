// Host layer: the directory listing under the DOS directory search.
//
// The search itself (findfirst and findnext, text/search.h) is the same on
// every host; what each host gives it is one step: list a directory from the
// place a search record keeps and yield the next entry that matches. The
// whole search state lives in the record: each step opens the directory,
// goes on from that place (an offset on POSIX hosts, a count of entries on
// Windows), and closes the directory before it returns. So a search needs
// no closing, and abandoning one leaks nothing.
#ifndef PRFMOD_HOST_FIND_H_
#define PRFMOD_HOST_FIND_H_

#include "prfmod/filesys.h"

namespace prfmod::dos {

// Lists the directory `dir` (the empty string: the current directory) from
// the place `fh` keeps, and fills `fh` with the first entry from there whose
// name matches `pattern` and whose attributes the record's mask admits (see
// mask_admits in text/search.h), keeping in `fh` the place reached. Returns
// 0, or -1 with errno set when no further entry matches (ENOENT) or the
// directory cannot be read (errno from the host). Entries that vanish while
// it looks at them, that cannot be examined, or whose names the record has
// no room for, are passed over.
[[nodiscard]] int search_directory(ffblk* fh, const char* dir, const char* pattern);

}  // namespace prfmod::dos

#endif  // PRFMOD_HOST_FIND_H_
