// Windows host layer: names are UTF-8 inside prfmod and UTF-16 at every
// Windows call.
#ifndef PRFMOD_HOST_WIN_WIDE_H_
#define PRFMOD_HOST_WIN_WIDE_H_

#include <cstddef>
#include <string>

namespace prfmod::dos {

// Stores the UTF-16 form of the UTF-8 text `utf8` in `*out`. Returns false
// when `utf8` is not valid UTF-8: such a name cannot be handed to Windows
// without changing it.
[[nodiscard]] bool to_wide(const char* utf8, std::wstring* out);

// Stores the UTF-8 form of the `len` UTF-16 units at `wide` in `*out`.
// Returns false when they hold an unpaired surrogate, which UTF-8 cannot
// carry.
[[nodiscard]] bool to_utf8(const wchar_t* wide, std::size_t len, std::string* out);

// Stores the full path that the DOS path `dos_path` names, made absolute
// against the current directory of its drive, in `*out`; a path too long
// for the classic limit gets the \\?\ prefix that lifts it. Returns false,
// with the last error set, when `dos_path` is empty or not UTF-8, or names a
// device (NUL, CON, COM1, \\.\...): opening a device can have effects of
// its own, and no profile lives there.
[[nodiscard]] bool full_path(const char* dos_path, std::wstring* out);

// The directory part of the full path `path`: everything up to and
// including its last backslash.
std::wstring directory_of(const std::wstring& path);

}  // namespace prfmod::dos

#endif  // PRFMOD_HOST_WIN_WIDE_H_
