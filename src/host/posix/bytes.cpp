// The C library's own search, which it tunes for the machine.
#include "host/bytes.h"

#include <string.h>

namespace prfmod::dos {

const char* find_last(const char* data, char c, std::size_t n) {
  return static_cast<const char*>(memrchr(data, c, n));
}

}  // namespace prfmod::dos
