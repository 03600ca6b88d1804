// Test support: directories filled with entries of every kind the directory
// search tells apart.
#ifndef PRFMOD_TESTS_SUPPORT_DIRTREE_H_
#define PRFMOD_TESTS_SUPPORT_DIRTREE_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

enum class Kind { kFile, kDir, kFifo, kSocket, kLink };

// One entry to make: `mode` sets the permission bits of a file or directory;
// `size` is a file's length in bytes; `target` is where a link points.
struct Entry {
  const char* name;
  Kind kind;
  mode_t mode = 0644;
  off_t size = 0;
  const char* target = "";
};

// Makes each entry in the directory `dir`; fails the test when one cannot be
// made. A socket stays bound to its name until the test ends.
void make_entries(const std::string& dir, const std::vector<Entry>& entries);

// Every name in `dir`, "." and ".." included, in the order readdir(3) gives.
std::vector<std::string> readdir_order(const std::string& dir);

// The number of descriptors the process has open.
int open_descriptors();

}  // namespace testing_support

#endif  // PRFMOD_TESTS_SUPPORT_DIRTREE_H_
