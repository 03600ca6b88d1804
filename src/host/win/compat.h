// The pieces of the GNU C library that prfmod uses and Windows' C library
// lacks. The Windows build puts this header in front of every source of the
// library, so that the portable code reads alike on both hosts.
#ifndef PRFMOD_HOST_WIN_COMPAT_H_
#define PRFMOD_HOST_WIN_COMPAT_H_

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// The last byte `c` in the `n` bytes at `s`, or null.
void* memrchr(const void* s, int c, size_t n);

#ifdef __cplusplus
}
#endif

#endif  // PRFMOD_HOST_WIN_COMPAT_H_
