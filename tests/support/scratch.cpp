/*
 * Gives tests a directory of their own, a temporary change of the current directory, and file
 * helpers that report most failures to GoogleTest instead of throwing. Paths are UTF-8 strings
 * that pass through host() before std::filesystem or a stream sees them. ScratchDir and
 * InDirectory undo their work on destruction, so an InDirectory that enters a ScratchDir should be
 * declared after it: it then goes first, and Windows cannot remove a current directory.
 */
#include "support/scratch.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <stdlib.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace testing_support {
namespace {

// Names are UTF-8 in the tests as in prfmod, on every host.
fs::path host(const std::string& path) { return fs::u8path(path); }

#if defined(_WIN32)
// A fresh directory under Windows' temporary directory.
std::string make_scratch() {
  // The counter tells apart directories of one process, even across threads; the process id and
  // tick count tell apart those of different runs.
  static std::atomic<unsigned> counter{0};
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  for (int attempt = 0; attempt < 100 && !ec; ++attempt) {
    const fs::path dir = base / ("prfmod-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(counter++) + "-" + std::to_string(GetTickCount64()));
    // A name already taken gives false with `ec` clear, so the loop tries another; a real error
    // sets `ec` and ends it.
    if (fs::create_directory(dir, ec)) return dir.u8string();
  }
  ADD_FAILURE() << "cannot make a scratch directory";
  return {};
}

// Tests make files read-only, which Windows will not delete.
void make_removable(const fs::path& p) { SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL); }
#else
std::string make_scratch() {
  const char* tmp = getenv("TMPDIR");
  // mkdtemp replaces the six X in place, so `templ` then holds the real name. An empty TMPDIR
  // counts as unset.
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/prfmod-test-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  return templ;
}

// Tests make directories read-only, which keeps their entries from going.
void make_removable(const fs::path& p) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a directory outside the scratch tree leaves
  // that directory's mode alone.
  if (fs::is_directory(fs::symlink_status(p, ec))) chmod(p.c_str(), 0700);
}
#endif

}  // namespace

ScratchDir::ScratchDir() : path_(make_scratch()) {}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(host(path_), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // This runs before increment() descends into the entry, so a directory without read permission
    // can still be walked.
    make_removable(it->path());
  }
  make_removable(host(path_));
  fs::remove_all(host(path_), ec);
}

std::string ScratchDir::file(const std::string& name) const { return path_ + "/" + name; }

std::vector<std::string> ScratchDir::entries() const { return entries_of(path_); }

// Sorted because directory iteration has no set order. An error midway ends the list early without
// failing the test.
std::vector<std::string> entries_of(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(host(path), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    names.push_back(it->path().filename().u8string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The current directory belongs to the whole process, so other threads see the change; nested
// guards must end in reverse order.
InDirectory::InDirectory(const std::string& dir) {
  std::error_code ec;
  previous_ = fs::current_path(ec);
  EXPECT_FALSE(ec) << ec.message();
  fs::current_path(host(dir), ec);
  EXPECT_FALSE(ec) << dir << ": " << ec.message();
}

InDirectory::~InDirectory() {
  std::error_code ec;
  fs::current_path(previous_, ec);
  EXPECT_FALSE(ec) << ec.message();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(host(path), std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string read_file(const std::string& path) {
  std::ifstream in(host(path), std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::ostringstream s;
  // An empty file sets failbit on `s`, which does no harm: str() is still empty.
  s << in.rdbuf();
  return s.str();
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  // A link counts even when its target is missing.
  return fs::exists(fs::symlink_status(host(path), ec));
}

void make_directory(const std::string& path) {
  std::error_code ec;
  // An existing directory also gives false, and so fails the test.
  if (!fs::create_directory(host(path), ec)) ADD_FAILURE() << "cannot make " << path << ": " << ec.message();
}

std::string from_host_lines(const std::string& text) {
#if defined(_WIN32)
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // In "a\r\nb" the CR at 1 is skipped and the LF at 2 passes because a CR precedes it, giving
    // "a\nb". A lone CR or LF is reported but kept.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\r' || (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))) {
      ADD_FAILURE() << "a line end other than CR LF at byte " << i << " of: " << text;
    }
    out += text[i];
  }
  return out;
#else
  return text;
#endif
}

}  // namespace testing_support
