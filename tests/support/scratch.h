// Test support: a scratch directory per test, and whole-file I/O.
#ifndef PRFMOD_TESTS_SUPPORT_SCRATCH_H_
#define PRFMOD_TESTS_SUPPORT_SCRATCH_H_

#include <string>
#include <vector>

namespace testing_support {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const;
  // Names of the entries, without "." and "..", sorted.
  std::vector<std::string> entries() const;

 private:
  std::string path_;
};

// Names of the entries of directory `path`, without "." and "..", sorted;
// none when it cannot be read.
std::vector<std::string> entries_of(const std::string& path);

// Writes `bytes` to `path`, replacing what was there.
void write_file(const std::string& path, const std::string& bytes);
// The bytes of `path`; fails the test when it cannot be read.
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

}  // namespace testing_support

#endif  // PRFMOD_TESTS_SUPPORT_SCRATCH_H_
