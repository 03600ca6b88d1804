#include "dos/path.h"

#include <algorithm>

namespace dos {

std::string host_path(const char* dos_path) {
  std::string path(dos_path);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace dos
