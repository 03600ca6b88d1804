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
#ifndef PRFMOD_HOST_ATTRIB_H_
#define PRFMOD_HOST_ATTRIB_H_

namespace prfmod::dos {

constexpr int kReadOnly = 0x01;
constexpr int kHidden = 0x02;
constexpr int kSystem = 0x04;
constexpr int kDirectory = 0x10;
constexpr int kArchive = 0x20;

}  // namespace prfmod::dos

#endif  // PRFMOD_HOST_ATTRIB_H_
