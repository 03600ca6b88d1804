/*
 * Turns DOS paths into slash form and cuts off their directory; host_dir looks only for slashes,
 * so conversion comes first.
 */
#include "dos/path.h"

#include <algorithm>

namespace prfmod::dos {

void to_host_spelling(char* path, std::size_t len) { std::replace(path, path + len, '\\', '/'); }

std::string host_path(const char* dos_path) {
  std::string path(dos_path);
  to_host_spelling(&path[0], path.size());
  return path;
}

std::string host_dir(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  // Keeping the slash makes "/b" give "/", distinct from the empty string for "b".
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace prfmod::dos
