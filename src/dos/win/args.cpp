#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>
#include <vector>

#include "dos/args.h"
#include "dos/win/wide.h"

namespace prfmod::dos {

void host_arguments(int* argc, char*** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return;
  // Kept for the rest of the run: the program holds on to argv to the end.
  static std::vector<std::string> args;
  static std::vector<char*> pointers;
  args.assign(static_cast<std::size_t>(count), std::string());
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    ok = to_utf8(wide[i], std::wcslen(wide[i]), &args[static_cast<std::size_t>(i)]);
  }
  LocalFree(wide);
  if (!ok) return;
  pointers.clear();
  for (std::string& a : args) pointers.push_back(&a[0]);
  pointers.push_back(nullptr);
  *argc = count;
  *argv = pointers.data();
}

}  // namespace prfmod::dos
