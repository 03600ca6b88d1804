// Test support for the Windows host: wide names and file attributes.
#ifndef PRFMOD_TESTS_WIN_SUPPORT_H_
#define PRFMOD_TESTS_WIN_SUPPORT_H_

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace testing_support {
namespace win {

inline std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], n);
  return w;
}

// Gives `path` exactly the attributes `attributes`; fails the test when
// Windows refuses.
inline void set_attributes(const std::string& path, DWORD attributes) {
  EXPECT_TRUE(SetFileAttributesW(wide(path).c_str(), attributes)) << path;
}

// The attributes of `path` that a program can set, or INVALID_FILE_ATTRIBUTES.
inline DWORD attributes(const std::string& path) {
  const DWORD a = GetFileAttributesW(wide(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return a;
  return a & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace win
}  // namespace testing_support

#endif  // PRFMOD_TESTS_WIN_SUPPORT_H_
