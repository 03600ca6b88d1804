// Test support: making the library's host calls fail or fall short, the
// same way on every host. Each host's half of this support installs its
// hooks in that host's call table (host/posix/sys.h, host/win/calls.h), so a
// test shared by both hosts says what befalls a read or a path and never
// names a host call.
#ifndef PRFMOD_TESTS_SUPPORT_HOST_FAULTS_H_
#define PRFMOD_TESTS_SUPPORT_HOST_FAULTS_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace testing_support {

// A file, whatever name leads to it: device and inode on POSIX hosts,
// volume serial number and file index on Windows.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileId& o) const { return volume == o.volume && index == o.index; }
};

// The identity of the file that `path` names. Returns false when it names
// none.
bool file_id_of(const std::string& path, FileId* id);

// One read the library is about to make: `want` bytes from an open file.
// Where in which file it reads is asked for only by a filter that needs it,
// as each answer costs host calls of its own.
struct ReadCall {
  std::size_t want = 0;
  std::intptr_t handle = -1;  // the host's descriptor or handle
  // The offset in the file that the read starts at; -1 when unknown.
  std::int64_t offset() const;
  // The file read; all zeros when unknown.
  FileId file() const;
};

// Decides what one read does: returns how many bytes it may take (at most
// `want`; fewer makes a short read), or -1 to make it fail as a failing disk
// does (EIO; ERROR_CRC on Windows).
using ReadFilter = std::int64_t (*)(const ReadCall& call);

// Puts `filter` before every read of an open file, until reset_host_calls().
void filter_reads(ReadFilter filter);

// Refuses, as access denied, every host call that names a path, counting
// each in `*count`, until reset_host_calls().
void refuse_path_calls(int* count);

// Puts the real host calls back.
void reset_host_calls();

}  // namespace testing_support

#endif  // PRFMOD_TESTS_SUPPORT_HOST_FAULTS_H_
