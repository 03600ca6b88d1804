// Host layer: replacing a file safely.
//
// A profile is never written in place: its writer locks it, writes the new
// content into a new file beside it and renames that over the profile in one
// step, so that its name holds the old content or the new one, whole. How
// each host locks, makes the new file and carries the profile's owner,
// permissions and attributes over differs enough that each half declares its
// own LockedFile and Replacement, in host/replace_impl.h under its own room
// (src/host/posix/host/, src/host/win/host/); the build puts the one for the
// host on the include path.
#ifndef PRFMOD_HOST_REPLACE_H_
#define PRFMOD_HOST_REPLACE_H_

#include "host/replace_impl.h"

#endif  // PRFMOD_HOST_REPLACE_H_
