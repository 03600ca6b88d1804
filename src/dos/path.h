// Host layer: DOS path spellings on this host.
#ifndef PRFMOD_DOS_PATH_H_
#define PRFMOD_DOS_PATH_H_

#include <cstddef>
#include <string>

namespace prfmod::dos {

// Turns the `len` bytes of a DOS path at `path` into their host spelling, in
// place: every backslash becomes a slash. Nothing else changes (there are no
// drive letters here; "C:" is part of a name).
void to_host_spelling(char* path, std::size_t len);

// The host spelling of a DOS path, as a new string.
std::string host_path(const char* dos_path);

// The directory part of a host path: everything up to and including its last
// slash, or the empty string (the current directory) when it has none.
std::string host_dir(const std::string& path);

}  // namespace prfmod::dos

#endif  // PRFMOD_DOS_PATH_H_
