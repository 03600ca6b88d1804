// Test support: a scratch directory per test, a guard for the current
// directory, and whole-file I/O.
#ifndef PRFMOD_TESTS_SUPPORT_SCRATCH_H_
#define PRFMOD_TESTS_SUPPORT_SCRATCH_H_

#include <filesystem>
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

// Makes `dir` the current directory until the guard goes.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir);
  ~InDirectory();
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

// Writes `bytes` to `path`, replacing what was there.
void write_file(const std::string& path, const std::string& bytes);
// The bytes of `path`; fails the test when it cannot be read.
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// Makes the directory `path`; fails the test when it cannot.
void make_directory(const std::string& path);

// `text`, as a program wrote it to a text stream, with its line ends made
// LF. Windows' text streams end lines with CR LF: there a lone LF or CR
// fails the test, and each CR LF becomes LF. Elsewhere `text` is returned
// as it is.
std::string from_host_lines(const std::string& text);

}  // namespace testing_support

#endif  // PRFMOD_TESTS_SUPPORT_SCRATCH_H_
