// Profile engine internals shared by the reader and the writer.
#ifndef PRFMOD_PROFILE_NAMES_H_
#define PRFMOD_PROFILE_NAMES_H_

#include <cstddef>

namespace prfmod::profile {

// Size of the line, name and value buffers: a line read as profile text
// holds at most 255 characters.
constexpr std::size_t kLineBuf = 256;

// Whether a section name or key `a` matches `b`: the same length, and each
// pair of bytes equal after mapping a-z to A-Z. No other byte folds.
bool names_match(const char* a, const char* b);

}  // namespace prfmod::profile

#endif  // PRFMOD_PROFILE_NAMES_H_
