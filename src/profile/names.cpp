/*
 * Compares two NUL-terminated names byte by byte with ASCII case folded, up to the first
 * difference or shared NUL.
 */
#include "profile/names.h"

#include "dos/ascii.h"

namespace prfmod::profile {

bool names_match(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = dos::ascii_upper(static_cast<unsigned char>(*a));
    if (x != dos::ascii_upper(static_cast<unsigned char>(*b))) return false;
    if (x == '\0') return true;
  }
}

}  // namespace prfmod::profile
