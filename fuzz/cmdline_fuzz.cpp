// Arbitrary operation lines through the front end, as one line or as a
// command file, against a scratch profile: no crash, no leak, a status of 0
// or 1, a line without '=' (a read) never changes the profile, and no call
// leaves a file behind.
//
// A fuzzer's line may name any path, so every path the host layer hands to
// the system must lie inside the scratch directory; any other is refused as
// if it could not be opened. Most inputs name the scratch profile as their
// file term on every line, spelt with slashes or backslashes, so that the
// operations reach the profile engine.
#include <dirent.h>
#include <fcntl.h>

#include <cstdio>
#include <string>

#include "cli/frontend.h"
#include "support.h"
#include "support/path_fence.h"

namespace {

using fuzz::check;

std::string g_root;  // the scratch directory and a slash

bool inside(const char* path) {
  const std::string p = path;
  // A descriptor's path under /proc names a file the fence let through.
  if (p.compare(0, 14, "/proc/self/fd/") == 0) return p.find('/', 14) == std::string::npos;
  if (p.compare(0, g_root.size(), g_root) != 0) return false;
  std::size_t at = 0;
  while (at <= p.size()) {
    std::size_t slash = p.find('/', at);
    if (slash == std::string::npos) slash = p.size();
    if (p.compare(at, slash - at, "..") == 0) return false;
    at = slash + 1;
  }
  return true;
}

// A path relative to a directory descriptor (which the fence let through)
// stays in that directory when it is a single name.
bool inside_at(int dirfd, const char* path) {
  if (dirfd == AT_FDCWD || path[0] == '/') return inside(path);
  const std::string p = path;
  return p.find('/') == std::string::npos && p != "..";
}

// Once per process: standard output goes nowhere and the host layer is
// fenced into the scratch directory.
void setup() {
  static bool done = false;
  if (done) return;
  done = true;
  check(std::freopen("/dev/null", "w", stdout) != nullptr, "standard output to /dev/null");
  g_root = fuzz::ScratchProfile::get().dir() + "/";
  testing_support::fence_path_calls(inside_at);
}

// Whether the scratch directory holds nothing but `a` and `b`.
bool holds_only(const std::string& dir, const char* a, const char* b) {
  DIR* d = opendir(dir.c_str());
  check(d != nullptr, "opendir");
  bool only = true;
  while (dirent* ent = readdir(d)) {
    std::string n = ent->d_name;
    if (n != "." && n != ".." && n != a && n != b) only = false;
  }
  closedir(d);
  return only;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setup();
  fuzz::Input in(data, size);
  const uint8_t flags = in.byte();
  std::string line = in.text();
  const std::string before = in.rest();
  const fuzz::ScratchProfile& scratch = fuzz::ScratchProfile::get();
  scratch.set(before);

  if (flags & 1) {
    // Each line of the text (a command file may hold several) names the
    // scratch profile first.
    std::string file = scratch.path();
    if (flags & 2) {
      for (char& c : file) {
        if (c == '/') c = '\\';
      }
    }
    std::string named;
    std::size_t at = 0;
    for (;;) {
      std::size_t lf = line.find('\n', at);
      named += file + " " + line.substr(at, lf == std::string::npos ? lf : lf + 1 - at);
      if (lf == std::string::npos) break;
      at = lf + 1;
    }
    line = named;
  }
  const bool has_eq = line.find('=') != std::string::npos;
  int status;
  const std::string cmd = scratch.dir() + "/c.cmd";
  if (flags & 4) {
    std::FILE* f = std::fopen(cmd.c_str(), "wb");
    check(f != nullptr && std::fwrite(line.data(), 1, line.size(), f) == line.size() && std::fclose(f) == 0,
          "write the command file");
    status = prfmod::processfile(cmd.c_str());
    std::remove(cmd.c_str());
  } else {
    status = prfmod::processline(&line[0]);
  }
  check(status == 0 || status == 1, "status 0 or 1");
  check(holds_only(scratch.dir(), "p.ini", "c.cmd"), "nothing left beside the profile");
  if (!has_eq) check(scratch.bytes() == before, "a read changes nothing");
  return 0;
}
