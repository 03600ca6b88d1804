// Fuzz support: splitting an input into fields, a scratch profile file, and
// a check that stops the run on a broken property.
#ifndef PRFMOD_FUZZ_SUPPORT_H_
#define PRFMOD_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Reads an input front to back: small fields first, the rest as a blob.
class Input {
 public:
  Input(const uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  // The next byte, or 0 when the input is used up.
  uint8_t byte();
  // Text up to the next NUL byte (consumed), or to the end of the input.
  std::string text();
  // Everything not yet read.
  std::string rest();

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// A profile file of the process's own, in a directory of its own: the same
// path on every call. `set` replaces its bytes.
class ScratchProfile {
 public:
  static ScratchProfile& get();
  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_; }
  void set(const std::string& bytes) const;
  std::string bytes() const;

 private:
  ScratchProfile();
  std::string dir_;
  std::string path_;
};

// Stops the process with a message when `ok` is false.
void check(bool ok, const char* what);

}  // namespace fuzz

#endif  // PRFMOD_FUZZ_SUPPORT_H_
