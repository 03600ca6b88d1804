// Host layer: DOS file attributes of host directory entries.
//
// On Windows they are the entries' own attributes. On POSIX hosts the
// mapping is the one file servers use for DOS clients:
//   read-only  the owner's write permission bit is clear
//   hidden     the name begins with a dot ("." and ".." excepted)
//   system     neither a regular file nor a directory (FIFO, socket, device,
//              or a symbolic link that leads nowhere)
//   directory  a directory
//   archive    a regular file whose owner-execute bit is set
// Symbolic links are followed, so a link shows what it points to. The
// volume-label bit never occurs on either host.
#ifndef PRFMOD_DOS_ATTRIB_H_
#define PRFMOD_DOS_ATTRIB_H_

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace prfmod::dos {

constexpr int kReadOnly = 0x01;
constexpr int kHidden = 0x02;
constexpr int kSystem = 0x04;
constexpr int kDirectory = 0x10;
constexpr int kArchive = 0x20;

#if !defined(_WIN32)
// The attribute byte of the entry called `name` (its own name, without any
// directory part) whose status is `st`.
int attributes_of(const char* name, const struct stat& st);

// Reads the status of the entry `name` (a host name) in the open directory
// `dirfd`, following a symbolic link; a link that leads nowhere gives the
// link's own status. Returns false, with errno set, when the entry cannot be
// examined.
[[nodiscard]] bool entry_status_at(int dirfd, const char* name, struct stat* st);
#endif  // !_WIN32

}  // namespace prfmod::dos

#endif  // PRFMOD_DOS_ATTRIB_H_
