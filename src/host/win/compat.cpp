/*
 * Scans backwards, so the first match is the last occurrence; zero `n` reads nothing.
 */
#include "host/win/compat.h"

extern "C" void* memrchr(const void* s, int c, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(s);
  while (n > 0) {
    if (p[--n] == static_cast<unsigned char>(c)) return const_cast<unsigned char*>(p + n);
  }
  return nullptr;
}
