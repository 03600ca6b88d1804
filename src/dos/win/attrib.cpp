// DOS attributes on Windows: the entries' own.
#include "dos/attrib.h"

#include <windows.h>

#include <cerrno>
#include <string>

#include "dos/win/calls.h"
#include "dos/win/wide.h"

namespace prfmod::dos {

// On failure errno is set and *attrib keeps its old value.
bool get_attributes(const char* dos_path, int* attrib) {
  std::wstring path;
  if (!to_wide(dos_path, &path) || path.empty()) {
    errno = ENOENT;
    return false;
  }
  const DWORD a = win().GetFileAttributesW(path.c_str());
  // This value has all bits set, so without the check a failed call would pass the mask below as
  // every attribute at once.
  if (a == INVALID_FILE_ATTRIBUTES) {
    errno = errno_of(GetLastError());
    return false;
  }
  *attrib = static_cast<int>(a & (kReadOnly | kHidden | kSystem | kDirectory | kArchive));
  return true;
}

}  // namespace prfmod::dos
