// Windows' C library has no search from the end; this one goes byte by
// byte.
#include "host/bytes.h"

namespace prfmod::dos {

const char* find_last(const char* data, char c, std::size_t n) {
  while (n > 0) {
    if (data[--n] == c) return data + n;
  }
  return nullptr;
}

}  // namespace prfmod::dos
