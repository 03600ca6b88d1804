/*
 * Turns DOS backslashes into slashes and measures a path's folder part.
 */
#include "host/path.h"

#include <algorithm>

namespace prfmod::dos {

void to_host_spelling(char* path, std::size_t len) { std::replace(path, path + len, '\\', '/'); }

std::string host_path(const char* dos_path) {
  std::string path(dos_path);
  to_host_spelling(&path[0], path.size());
  return path;
}

// Counts the last slash too: `a/b.ini` gives 2, a bare name 0.
std::size_t host_dir_length(const char* path, std::size_t len) {
  std::size_t end = len;
  while (end > 0 && path[end - 1] != '/') --end;
  return end;
}

}  // namespace prfmod::dos
