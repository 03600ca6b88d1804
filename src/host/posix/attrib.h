// POSIX host layer: the DOS attributes of directory entries, from their
// status (the mapping is described in host/attrib.h).
#ifndef PRFMOD_HOST_POSIX_ATTRIB_H_
#define PRFMOD_HOST_POSIX_ATTRIB_H_

#include <sys/stat.h>

#include "host/attrib.h"

namespace prfmod::dos {

// The attribute byte of the entry called `name` (its own name, without any
// directory part) whose status is `st`.
int attributes_of(const char* name, const struct stat& st);

// Reads the status of the entry `name` (a host name) in the open directory
// `dirfd`, following a symbolic link; a link that leads nowhere gives the
// link's own status. Returns false, with errno set, when the entry cannot be
// examined.
[[nodiscard]] bool entry_status_at(int dirfd, const char* name, struct stat* st);

}  // namespace prfmod::dos

#endif  // PRFMOD_HOST_POSIX_ATTRIB_H_
