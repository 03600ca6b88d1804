// The public calls never throw: when memory runs out, each gives the result
// its header states. This binary replaces operator new, and takes the
// library's malloc calls (linked with --wrap=malloc), so that the n-th
// allocation from now on, by either, can be told to fail; every call is run
// with each of its allocations failing in turn.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>

#include "prfmod/filesys.h"
#include "prfmod/profile.h"
#include "support/dirtree.h"
#include "support/scratch.h"

namespace {

// Allocations left before the one that fails; -1 when none is to fail.
long allocations_left = -1;
bool failed = false;
// How many of the failures so far were a malloc's.
int malloc_failures = 0;

// Counts an allocation; true when it is the one to fail.
bool fails_now() {
  if (allocations_left == 0) {
    allocations_left = -1;
    failed = true;
    return true;
  }
  if (allocations_left > 0) --allocations_left;
  return false;
}

}  // namespace

extern "C" void* __real_malloc(std::size_t size);

extern "C" void* __wrap_malloc(std::size_t size) {
  if (fails_now()) {
    ++malloc_failures;
    errno = ENOMEM;
    return nullptr;
  }
  return __real_malloc(size);
}

// Kept out of line: inlined, the free(3) below would meet pointers from
// operator new in the callers, and GCC would take that for a mismatch.
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (fails_now()) throw std::bad_alloc();
  if (void* p = __real_malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}

[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using testing_support::Kind;
using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;

// Runs `call` with its n-th allocation failing, for n = 0, 1, ... until a
// run makes no allocation fail; `setup` runs before each, with every
// allocation succeeding, and `check(failed)` judges each run. Returns how
// many runs had a failure.
template <typename Setup, typename Call, typename Check>
int with_each_allocation_failing(Setup setup, Call call, Check check) {
  for (int n = 0;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    setup();
    failed = false;
    allocations_left = n;
    call();
    allocations_left = -1;
    check(failed);
    if (!failed) return n;
  }
}

const char kProfile[] = "[server]\r\nhost=example.org\r\n";

TEST(OutOfMemory, AReadGivesTheDefault) {
  malloc_failures = 0;
  ScratchDir dir;
  // A long name, so that even its host spelling takes an allocation.
  const std::string path = dir.file("a-profile-with-a-name-longer-than-a-short-string.ini");
  write_file(path, kProfile);
  char out[64];
  int16_t got = 0;
  const int failures = with_each_allocation_failing(
      [] {}, [&] { got = WinINI_GetProfileString("server", "host", "none", out, sizeof out, path.c_str()); },
      [&](bool failed_now) { EXPECT_EQ(std::string(out, got), failed_now ? "none" : "example.org"); });
  EXPECT_GT(failures, 0) << "no allocation to fail: the test proves nothing";
  EXPECT_GT(malloc_failures, 0) << "no malloc failed: the reader's buffers went untested";

  with_each_allocation_failing([] {}, [&] { got = WinINI_GetProfileInt("server", "port", 7, path.c_str()); },
                               [&](bool) { EXPECT_EQ(got, 7); });
}

TEST(OutOfMemory, AWriteFailsAndChangesNothing) {
  malloc_failures = 0;
  ScratchDir dir;
  const std::string path = dir.file("a-profile-with-a-name-longer-than-a-short-string.ini");
  int16_t got = 0;
  const int failures = with_each_allocation_failing(
      [&] { write_file(path, kProfile); },
      [&] { got = WinINI_WriteProfileString("server", "port", "80", path.c_str()); },
      [&](bool failed_now) {
        if (failed_now) {
          EXPECT_EQ(got, 0);
          EXPECT_EQ(read_file(path), kProfile);
        } else {
          EXPECT_EQ(got, 1);
          EXPECT_EQ(read_file(path), "[server]\r\nhost=example.org\r\nport=80\r\n");
        }
        EXPECT_EQ(dir.entries().size(), 1u) << "a file was left beside the profile";
      });
  EXPECT_GT(failures, 0) << "no allocation to fail: the test proves nothing";
  EXPECT_GT(malloc_failures, 0) << "no malloc failed: the writer's buffers went untested";
}

// The helpers that allocate the caller's buffer give null, and only then.
TEST(OutOfMemory, ANameHelperWithoutItsBufferGivesNull) {
  struct Case {
    const char* what;
    char* (*call)();
    const char* want;
  };
  const Case cases[] = {
      {"GetPath", [] { return GetPath(nullptr, "C:\\TOOLS\\SET.INI"); }, "C:\\TOOLS\\"},
      {"MakeDOSFileName", [] { return MakeDOSFileName(nullptr, "report", "ini"); }, "report.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char* got = nullptr;
    malloc_failures = 0;
    const int failures = with_each_allocation_failing([] {}, [&] { got = c.call(); },
                                                      [&](bool failed_now) {
                                                        if (failed_now) {
                                                          EXPECT_EQ(got, nullptr);
                                                        } else {
                                                          ASSERT_NE(got, nullptr);
                                                          EXPECT_STREQ(got, c.want);
                                                        }
                                                        std::free(got);
                                                      });
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(malloc_failures, 1);
  }
}

TEST(OutOfMemory, TheProbesAllocateNothing) {
  ScratchDir dir;
  testing_support::make_entries(dir.path(), {{"only-file-in-a-directory.txt", Kind::kFile, 0644, 5}});
  const std::string pattern = dir.path() + "\\only-*.txt";
  allocations_left = 0;
  failed = false;
  const int exists = FileExists(pattern.c_str());
  const int32_t size = FileSize(pattern.c_str());
  ffblk f;
  const int first = exactfindfirst(pattern.c_str(), &f, 0);
  allocations_left = -1;
  EXPECT_FALSE(failed);
  EXPECT_EQ(exists, -1);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(first, 0);
}

}  // namespace
