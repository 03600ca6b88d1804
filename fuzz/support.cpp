/*
 * Cuts a fuzz input into fields with a cursor that only moves forward, so the order of the calls
 * decides which bytes each field gets. Beside that it keeps one profile file per process, made on
 * first use. A broken property ends the process on the spot.
 */
#include "support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace fuzz {

uint8_t Input::byte() { return p_ < end_ ? *p_++ : 0; }

std::string Input::text() {
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(p_, 0, end_ - p_));
  const uint8_t* stop = nul ? nul : end_;
  std::string s(reinterpret_cast<const char*>(p_), stop - p_);
  // The bytes a, b, NUL, c give "ab" and leave c for the next call; without a NUL the cursor lands
  // on the end and later fields come out empty.
  p_ = nul ? nul + 1 : end_;
  return s;
}

std::string Input::rest() {
  std::string s(reinterpret_cast<const char*>(p_), end_ - p_);
  p_ = end_;
  return s;
}

ScratchProfile& ScratchProfile::get() {
  static ScratchProfile profile;
  return profile;
}

ScratchProfile::ScratchProfile() {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/prfmod-fuzz-XXXXXX";
  // mkdtemp fills in the X's in place, so templ names the real directory only after this call.
  check(mkdtemp(templ.data()) != nullptr, "mkdtemp");
  dir_ = templ;
  path_ = dir_ + "/p.ini";
  // Leaves nothing behind at a normal exit.
  std::atexit([] {
    std::remove(get().path_.c_str());
    std::remove(get().dir_.c_str());
  });
}

void ScratchProfile::set(const std::string& bytes) const {
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  out << bytes;
  check(static_cast<bool>(out), "write scratch profile");
}

std::string ScratchProfile::bytes() const {
  std::ifstream in(path_, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "property broken: %s\n", what);
  // abort runs no atexit handlers, so the scratch profile stays on disk.
  std::abort();
}

}  // namespace fuzz
