// The directory probes: existence, size and the exact-attribute search, each
// a few steps over the host layer's directory search.
#include <cstring>

#include "prfmod/filesys.h"
#include "text/search.h"

int FileExists(const char* name) noexcept {
  ffblk f;
  if (prfmod::dos::findfirst(name, &f, 0) != 0) return 0;
  // A second match means the name is not one file; none means it is.
  return prfmod::dos::findnext(&f);
}

int32_t FileSize(const char* name) noexcept {
  ffblk f;
  if (prfmod::dos::findfirst(name, &f, 0) != 0) return 0;
  if (std::strcmp(name, f.ff_name) == 0) return 0;
  return f.ff_fsize;
}

// The attribute byte is signed: widened to int, a byte with bit 7 set is
// negative and never equals an `attr` from 128 to 255.
int exactfindfirst(const char* path, ffblk* fh, int attr) noexcept {
  int result = prfmod::dos::findfirst(path, fh, attr);
  while (fh->ff_attrib != attr && result == 0) result = prfmod::dos::findnext(fh);
  return fh->ff_attrib == attr ? result : -1;
}

int exactfindnext(ffblk* fh) noexcept {
  const int wanted = fh->ff_attrib;
  int result;
  do {
    result = prfmod::dos::findnext(fh);
  } while (fh->ff_attrib != wanted && result == 0);
  return fh->ff_attrib == wanted ? result : -1;
}
