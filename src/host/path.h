// Host layer: DOS path spellings on this host.
#ifndef PRFMOD_HOST_PATH_H_
#define PRFMOD_HOST_PATH_H_

#include <cstddef>
#include <string>

namespace prfmod::dos {

// Turns the `len` bytes of a DOS path at `path` into their host spelling, in
// place. On POSIX hosts every backslash becomes a slash and nothing else
// changes (there are no drive letters there; "C:" is part of a name).
// Windows takes a DOS path as it is.
void to_host_spelling(char* path, std::size_t len);

// The host spelling of a DOS path, as a new string.
std::string host_path(const char* dos_path);

// The length of the directory part of the `len` bytes of the host path at
// `path`: everything up to and including its last separator, or 0 (the
// current directory) when it has none. The separator is the slash on POSIX
// hosts; on Windows it is either slash, and a path without one that starts
// with a drive ("C:name") has the drive as its directory part.
std::size_t host_dir_length(const char* path, std::size_t len);

// That directory part of `path`, as a new string.
inline std::string host_dir(const std::string& path) {
  return path.substr(0, host_dir_length(path.data(), path.size()));
}

}  // namespace prfmod::dos

#endif  // PRFMOD_HOST_PATH_H_
