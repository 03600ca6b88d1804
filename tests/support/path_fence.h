// Test support: a fence around the host calls that name a path. A test or a
// fuzz target that runs the program on input which may name any path puts
// the fence up, so that no path it does not allow reaches the system.
// Nothing here needs GoogleTest, so the fuzz targets use it as well.
#ifndef PRFMOD_TESTS_SUPPORT_PATH_FENCE_H_
#define PRFMOD_TESTS_SUPPORT_PATH_FENCE_H_

namespace testing_support {

// Whether a host call may name `path`, which is relative to the directory
// descriptor `dirfd` (AT_FDCWD for a call that takes no directory).
using PathCheck = bool (*)(int dirfd, const char* path);

// Puts a fence before every entry of the host layer's call table that names
// a path (open, openat, fstatat, readlink, renameat, linkat, unlinkat): a
// call goes on to the entry that was there when `allow` passes every path it
// names, asked in order until one fails, and otherwise fails with EACCES.
// prfmod::dos::reset_sys() takes the fence down again.
void fence_path_calls(PathCheck allow);

}  // namespace testing_support

#endif  // PRFMOD_TESTS_SUPPORT_PATH_FENCE_H_
