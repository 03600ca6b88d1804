// The reader on arbitrary profiles, names and buffer sizes: no crash,
// nothing written past the buffer, results within their bounds.
#include <cstring>
#include <string>
#include <vector>

#include "prfmod/profile.h"
#include "support.h"

namespace {

constexpr std::size_t kGuard = 64;
constexpr unsigned char kFill = 0xA5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  // Sizes from -8 to 1000, biased to the small edges.
  uint8_t pick = in.byte();
  int16_t nsize =
      pick < 64 ? static_cast<int16_t>(pick % 24) - 8 : static_cast<int16_t>((pick << 2) | in.byte() % 4);
  uint8_t flags = in.byte();
  std::string app = in.text();
  std::string key = in.text();
  std::string def = in.text();
  fuzz::ScratchProfile::get().set(in.rest());

  std::size_t room = nsize > 0 ? static_cast<std::size_t>(nsize) : 0;
  std::vector<unsigned char> buf(room + kGuard, kFill);
  char* out = reinterpret_cast<char*>(buf.data());
  const char* keyp = (flags & 1) ? nullptr : key.c_str();
  const char* defp = (flags & 2) ? nullptr : def.c_str();
  int16_t rc = WinINI_GetProfileString(app.c_str(), keyp, defp, out, nsize,
                                       fuzz::ScratchProfile::get().path().c_str());

  for (std::size_t i = room; i < buf.size(); ++i) fuzz::check(buf[i] == kFill, "wrote past the buffer");
  if (nsize < 4) {
    fuzz::check(rc == 0, "small buffer gives 0");
    for (std::size_t i = 0; i < room; ++i) fuzz::check(buf[i] == kFill, "small buffer untouched");
    return 0;
  }
  fuzz::check(rc >= 0 && rc <= nsize - 1, "result within nsize - 1");
  if (rc > 0 && keyp != nullptr)
    fuzz::check(std::strlen(out) == static_cast<std::size_t>(rc), "key read length");
  if (rc > 0 && keyp == nullptr && out[rc] == '\0' && out[rc - 1] == '\0') {
    // A listing: the entries before the terminator take rc bytes, or rc - 1
    // when the last one was cut to nothing.
    std::size_t used = 0;
    while (out[used] != '\0') used += std::strlen(out + used) + 1;
    fuzz::check(used == static_cast<std::size_t>(rc) || used + 1 == static_cast<std::size_t>(rc),
                "listing length");
  }
  (void)WinINI_GetProfileInt(app.c_str(), keyp, 7, fuzz::ScratchProfile::get().path().c_str());
  return 0;
}
