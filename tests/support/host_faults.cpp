// The host faults on POSIX hosts, over the system call table.
#include "support/host_faults.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/posix/sys.h"
#include "support/path_fence.h"

namespace testing_support {
namespace {

ReadFilter g_filter;
int* g_path_calls;

FileId id_of(const struct stat& st) {
  FileId id;
  id.volume = static_cast<std::uint64_t>(st.st_dev);
  id.index = static_cast<std::uint64_t>(st.st_ino);
  return id;
}

ssize_t filtered_read(int fd, void* buf, size_t count) {
  ReadCall call;
  call.want = count;
  call.handle = fd;
  const std::int64_t take = g_filter(call);
  if (take < 0) {
    errno = EIO;
    return -1;
  }
  // The cap keeps a filter's answer within the buffer: for a count of 4096, 10 reads 10 bytes and
  // 9999 reads 4096. An answer of 0 looks like the end of the file. The call goes straight to
  // read, as the table's entry leads back here.
  return read(fd, buf, static_cast<size_t>(take) < count ? static_cast<size_t>(take) : count);
}

bool count_and_refuse(int, const char*) {
  ++*g_path_calls;
  return false;
}

}  // namespace

// Seeking by 0 from the current position reports it without moving it; on a pipe lseek gives -1.
std::int64_t ReadCall::offset() const { return lseek(static_cast<int>(handle), 0, SEEK_CUR); }

FileId ReadCall::file() const {
  struct stat st;
  return fstat(static_cast<int>(handle), &st) == 0 ? id_of(st) : FileId();
}

bool file_id_of(const std::string& path, FileId* id) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  *id = id_of(st);
  return true;
}

void filter_reads(ReadFilter filter) {
  g_filter = filter;
  prfmod::dos::sys().read = filtered_read;
}

void refuse_path_calls(int* count) {
  // The pointer is kept, so the counter must outlive the hooks.
  g_path_calls = count;
  fence_path_calls(count_and_refuse);
}

void reset_host_calls() { prfmod::dos::reset_sys(); }

}  // namespace testing_support
