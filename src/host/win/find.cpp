// The directory listing under the DOS search on Windows, over FindFirstFileW
// and FindNextFileW.
// The record keeps how many entries of the listing the search has passed;
// each call lists the directory again from its start and steps over them, so
// that no Windows search handle outlives a call.
#include "host/find.h"

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "host/attrib.h"
#include "host/win/calls.h"
#include "host/win/wide.h"
#include "text/search.h"

namespace prfmod::dos {
namespace {

int dos_attributes(DWORD a) {
  return static_cast<int>(a & (kReadOnly | kHidden | kSystem | kDirectory | kArchive));
}

void describe(ffblk* fh, const std::string& name, const WIN32_FIND_DATAW& data) {
  fh->ff_attrib = static_cast<signed char>(dos_attributes(data.dwFileAttributes));
  FILETIME local;
  WORD date = 1 << 5 | 1, time = 0;  // 1980-01-01, the earliest DOS can say
  if (win().FileTimeToLocalFileTime(&data.ftLastWriteTime, &local))
    FileTimeToDosDateTime(&local, &date, &time);
  fh->ff_ftime = time;
  fh->ff_fdate = date;
  // DOS has no room for a larger size; the largest it can say is still true
  // in that the file is at least that large.
  const uint64_t size = static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    fh->ff_fsize = 0;
  } else {
    fh->ff_fsize = size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
  }
  std::memcpy(fh->ff_name, name.c_str(), name.size() + 1);
}

// Whether the entry `data`, its name in UTF-8 in `name`, is one the search
// yields.
bool wanted(const ffblk& fh, const char* pattern, const WIN32_FIND_DATAW& data, std::string* name) {
  // A name that UTF-8 cannot carry, or that the record has no room for,
  // could not be named back to the host.
  if (!to_utf8(data.cFileName, std::wcslen(data.cFileName), name)) return false;
  if (name->size() >= sizeof fh.ff_name) return false;
  if (!name_matches(pattern, name->c_str())) return false;
  return mask_admits(fh.ff_reserved.mask, dos_attributes(data.dwFileAttributes));
}

}  // namespace

int search_directory(ffblk* fh, const char* dir, const char* pattern) {
  std::wstring all;
  if (!to_wide(dir, &all)) {
    errno = ENOENT;
    return -1;
  }
  all += L'*';
  WIN32_FIND_DATAW data;
  HANDLE h = win().FindFirstFileW(all.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) {
    errno = errno_of(GetLastError());
    return -1;
  }
  int result = -1;
  errno = ENOENT;
  for (int64_t seen = 0;; ++seen) {
    if (seen >= fh->ff_reserved.position) {
      fh->ff_reserved.position = seen + 1;
      std::string name;
      if (wanted(*fh, pattern, data, &name)) {
        describe(fh, name, data);
        result = 0;
        break;
      }
    }
    if (!win().FindNextFileW(h, &data)) {
      const DWORD error = GetLastError();
      if (error != ERROR_NO_MORE_FILES) errno = errno_of(error);
      break;
    }
  }
  const int saved = errno;
  win().FindClose(h);
  errno = saved;
  return result;
}

}  // namespace prfmod::dos
