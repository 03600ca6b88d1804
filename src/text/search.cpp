// The parts of the directory search that are the same on every host: the
// matching rule, and where a record keeps what it looks for.
#include "text/search.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "host/path.h"
#include "text/ascii.h"

namespace prfmod::dos {
namespace {

constexpr std::size_t kWhereRoom = sizeof(ffblk{}.ff_reserved.where);

// Wildcard match of the first `plen` bytes of `p` against all of `name`.
// A '*' that fails to stretch far enough is retried one character longer;
// only the last '*' seen needs retrying, so this is linear in practice and
// never exponential.
bool glob(const char* p, std::size_t plen, const char* name) {
  const std::size_t nlen = std::strlen(name);
  std::size_t pi = 0, ni = 0;
  std::size_t star = std::string::npos, resume = 0;
  while (ni < nlen) {
    if (pi < plen && p[pi] == '*') {
      star = pi++;
      resume = ni;
    } else if (pi < plen && (p[pi] == '?' || ascii_upper(p[pi]) == ascii_upper(name[ni]))) {
      ++pi;
      ++ni;
    } else if (star != std::string::npos) {
      pi = star + 1;
      ni = ++resume;
    } else {
      return false;
    }
  }
  while (pi < plen && p[pi] == '*') ++pi;
  return pi == plen;
}

}  // namespace

bool name_matches(const char* pattern, const char* name) {
  const std::size_t plen = std::strlen(pattern);
  if (glob(pattern, plen, name)) return true;
  // "X.*" also takes the names without a dot that X matches.
  const bool ends_dot_star = plen >= 2 && pattern[plen - 2] == '.' && pattern[plen - 1] == '*';
  return ends_dot_star && std::strchr(name, '.') == nullptr && glob(pattern, plen - 2, name);
}

bool begin_search(const char* path, ffblk* fh, int mask) {
  std::memset(fh, 0, sizeof *fh);
  const std::size_t len = std::strlen(path);
  if (len > kWhereRoom - 2) {
    errno = ENAMETOOLONG;
    return false;
  }
  // Built in the record itself, so that a search allocates nothing: the
  // directory part, a NUL, the pattern and the NUL that memset left.
  char* where = fh->ff_reserved.where;
  std::memcpy(where, path, len);
  to_host_spelling(where, len);
  const std::size_t dir_len = host_dir_length(where, len);
  std::memmove(where + dir_len + 1, where + dir_len, len - dir_len);
  where[dir_len] = '\0';
  fh->ff_reserved.mask = mask;
  return true;
}

bool search_target(const ffblk& fh, const char** dir, const char** pattern) {
  const char* where = fh.ff_reserved.where;
  const char* end = static_cast<const char*>(std::memchr(where, '\0', kWhereRoom));
  if (end == nullptr || end + 1 == where + kWhereRoom ||
      std::memchr(end + 1, '\0', where + kWhereRoom - (end + 1)) == nullptr) {
    errno = EINVAL;
    return false;
  }
  if (end[1] == '\0') {
    errno = ENOENT;  // a path that ends in a separator, or a blank record
    return false;
  }
  *dir = where;
  *pattern = end + 1;
  return true;
}

}  // namespace prfmod::dos
