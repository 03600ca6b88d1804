// Host layer: the byte search that the C library has on some hosts only.
#ifndef PRFMOD_HOST_BYTES_H_
#define PRFMOD_HOST_BYTES_H_

#include <cstddef>

namespace prfmod::dos {

// The last byte `c` among the `n` bytes at `data`, or null.
const char* find_last(const char* data, char c, std::size_t n);

}  // namespace prfmod::dos

#endif  // PRFMOD_HOST_BYTES_H_
