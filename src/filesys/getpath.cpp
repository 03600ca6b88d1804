// The directory part of a DOS path.
#include <cstdlib>
#include <cstring>

#include "prfmod/filesys.h"

// A caller's buffer must hold all of fullname and its NUL, since the cut follows the copy:
// "A\B.TXT" becomes "A\", "B.TXT" becomes empty.
char* GetPath(char* path, const char* fullname) noexcept {
  std::size_t size = std::strlen(fullname) + 1;
  if (path == nullptr) {
    path = static_cast<char*>(std::malloc(size));
    if (path == nullptr) return nullptr;
  }
  std::memmove(path, fullname, size);
  char* slash = std::strrchr(path, '\\');
  *(slash ? slash + 1 : path) = '\0';
  return path;
}
