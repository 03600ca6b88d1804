// The DOS directory search over the host's listing of a directory.
#include "text/search.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "host/find.h"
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

// Fills a fresh record (all else zero) with the directory part of `path`
// (empty for the current directory), its last component as the pattern, and
// `mask`. Returns false, errno ENAMETOOLONG, when they do not fit the record.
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

// The directory part (empty for the current directory) and the pattern
// that the record `fh` keeps. Returns false, with errno EINVAL, when it
// holds no readable search, and with errno ENOENT when its pattern is empty
// (nothing matches it).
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

}  // namespace

bool name_matches(const char* pattern, const char* name) {
  const std::size_t plen = std::strlen(pattern);
  if (glob(pattern, plen, name)) return true;
  // "X.*" also takes the names without a dot that X matches.
  const bool ends_dot_star = plen >= 2 && pattern[plen - 2] == '.' && pattern[plen - 1] == '*';
  return ends_dot_star && std::strchr(name, '.') == nullptr && glob(pattern, plen - 2, name);
}

int findfirst(const char* path, ffblk* fh, int mask) {
  if (!begin_search(path, fh, mask)) return -1;
  return findnext(fh);
}

int findnext(ffblk* fh) {
  const char* dir;
  const char* pattern;
  if (!search_target(*fh, &dir, &pattern)) return -1;
  return search_directory(fh, dir, pattern);
}

}  // namespace prfmod::dos
