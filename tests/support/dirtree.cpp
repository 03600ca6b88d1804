/*
 * Fills a directory from a table of entries, and lists directories through readdir. Plain files
 * and sockets go through helpers of their own, while the other kinds are made in place. A failed
 * step is reported to GoogleTest and the loop goes on to the next entry, as an ASSERT in a helper
 * leaves only that helper.
 */
#include "support/dirtree.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace testing_support {
namespace {

void make_file(const std::string& path, const Entry& e) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(ftruncate(fd, e.size), 0) << path;
  close(fd);
  // The umask trims the mode given to open but not the one given to chmod.
  EXPECT_EQ(chmod(path.c_str(), e.mode), 0) << path;
}

void make_socket(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly less, since strcpy also writes the terminating null.
  ASSERT_LT(path.size(), sizeof addr.sun_path) << path;
  std::strcpy(addr.sun_path, path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
  close(fd);  // the name stays in the directory
}

}  // namespace

void make_entries(const std::string& dir, const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    const std::string path = dir + "/" + e.name;
    switch (e.kind) {
      case Kind::kFile: make_file(path, e); break;
      case Kind::kDir:
        EXPECT_EQ(mkdir(path.c_str(), 0700), 0) << path;
        // Under umask 022, mkdir alone would turn 0777 into 0755.
        EXPECT_EQ(chmod(path.c_str(), e.mode), 0) << path;
        break;
      case Kind::kFifo: EXPECT_EQ(mkfifo(path.c_str(), e.mode), 0) << path; break;
      case Kind::kSocket: make_socket(path); break;
      case Kind::kLink: EXPECT_EQ(symlink(e.target, path.c_str()), 0) << path; break;
    }
  }
}

std::vector<std::string> readdir_order(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    ADD_FAILURE() << "cannot list " << dir;
    return names;
  }
  while (dirent* e = readdir(d)) names.push_back(e->d_name);
  closedir(d);
  return names;
}

// The 3 are ".", ".." and the descriptor opendir itself holds: with 0, 1 and 2 open, six names
// give 3.
int open_descriptors() { return static_cast<int>(readdir_order("/proc/self/fd").size()) - 3; }

}  // namespace testing_support
