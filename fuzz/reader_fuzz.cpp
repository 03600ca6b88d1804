// The reader on arbitrary profiles, names and buffer sizes: no crash,
// nothing written past the buffer, results within their bounds. A profile
// whose text is well-formed UTF-8 is also read in UTF-16 (flag bit 4; bit 8
// for big-endian), with its mark, and every result must be the same: a
// UTF-16 profile reads as its text.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "prfmod/profile.h"
#include "prfmod/status.h"
#include "support.h"
#include "support/iconv.h"

namespace {

constexpr std::size_t kGuard = 64;
constexpr unsigned char kFill = 0xA5;

// What the reader delivers: the result of the string read, the bytes of
// its buffer, and the integer read.
struct Reads {
  int16_t rc;
  std::vector<unsigned char> buf;
  int16_t value;
  bool operator==(const Reads& o) const { return rc == o.rc && buf == o.buf && value == o.value; }
};

// The whole value that prfmod_read hands out agrees with the Windows-style
// read that `st` and `out` (result `rc`, buffer `nsize`) tell of: found
// alike, the same whole length, and the buffer holding the value's start.
// The common dialect reads the same profile without fault.
void check_whole_read(const std::string& app, const char* key, const char* path, const prfmod_status& st,
                      const char* out, int16_t rc, int16_t nsize) {
  std::string value;
  int calls = 0;
  auto take = [](void* ctx, const char* text, std::size_t len) {
    auto* got = static_cast<std::pair<std::string*, int*>*>(ctx);
    got->first->assign(text, len);
    ++*got->second;
    return 0;
  };
  std::pair<std::string*, int*> ctx{&value, &calls};
  const int found = prfmod_read(nullptr, app.c_str(), key, path, 0, take, &ctx);
  const bool windows_found = st.code == PRFMOD_OK || st.code == PRFMOD_EMPTY_VALUE;
  fuzz::check(found == (windows_found ? 1 : 0), "both reads find the value or neither");
  fuzz::check(calls == found, "a found value is handed out once");
  if (found == 1) {
    fuzz::check(st.length == value.size(), "the Windows-style read tells the whole length");
    const std::size_t copied = static_cast<std::size_t>(rc);
    fuzz::check(copied <= value.size() && value.compare(0, copied, out, copied) == 0 &&
                    (copied == value.size() || copied + 4 > static_cast<std::size_t>(nsize)),
                "the buffer holds the value, or its start when it is cut");
  }
  prfmod_read(nullptr, app.c_str(), key, path, PRFMOD_RELAXED, take, &ctx);
  prfmod_list(nullptr, app.c_str(), path, PRFMOD_RELAXED, nullptr, nullptr);
}

Reads read_profile(const std::string& bytes, const std::string& app, const char* keyp, const char* defp,
                   int16_t nsize) {
  fuzz::ScratchProfile::get().set(bytes);
  const char* path = fuzz::ScratchProfile::get().path().c_str();
  std::size_t room = nsize > 0 ? static_cast<std::size_t>(nsize) : 0;
  Reads r;
  r.buf.assign(room + kGuard, kFill);
  char* out = reinterpret_cast<char*>(r.buf.data());
  r.rc = WinINI_GetProfileString(app.c_str(), keyp, defp, out, nsize, path);
  prfmod_status st;
  prfmod_last_status(&st);
  r.value = WinINI_GetProfileInt(app.c_str(), keyp, 7, path);
  if (keyp != nullptr && nsize >= 4) check_whole_read(app, keyp, path, st, out, r.rc, nsize);

  const int16_t rc = r.rc;
  for (std::size_t i = room; i < r.buf.size(); ++i) fuzz::check(r.buf[i] == kFill, "wrote past the buffer");
  if (nsize < 4) {
    fuzz::check(rc == 0, "small buffer gives 0");
    for (std::size_t i = 0; i < room; ++i) fuzz::check(r.buf[i] == kFill, "small buffer untouched");
    return r;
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
  return r;
}

// Whether `wide`, read from the UTF-16 form of the profile that gave
// `bytes`, is that read with its cut moved back to a character's end: a
// value or listing entry that the buffer cuts never ends inside a character
// of a UTF-16 profile, so it may be up to 3 bytes shorter.
bool cut_sooner(const Reads& bytes, const Reads& wide, int16_t nsize) {
  if (bytes.rc != nsize - 1 || wide.rc >= bytes.rc || bytes.rc - wide.rc > 3 || wide.value != bytes.value) {
    return false;
  }
  const std::size_t same = wide.rc > 0 ? static_cast<std::size_t>(wide.rc) - 1 : 0;
  return std::equal(wide.buf.begin(), wide.buf.begin() + static_cast<std::ptrdiff_t>(same),
                    bytes.buf.begin());
}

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
  const std::string bytes = in.rest();

  const char* keyp = (flags & 1) ? nullptr : key.c_str();
  const char* defp = (flags & 2) ? nullptr : def.c_str();
  const Reads reads = read_profile(bytes, app, keyp, defp, nsize);
  if (flags & 4) {
    const std::string text = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? bytes.substr(3) : bytes;
    if (std::optional<std::string> utf16 = testing_support::utf16_file(text, (flags & 8) != 0)) {
      const Reads wide = read_profile(*utf16, app, keyp, defp, nsize);
      fuzz::check(wide == reads || cut_sooner(reads, wide, nsize), "UTF-16 reads as its text");
    }
  }
  return 0;
}
