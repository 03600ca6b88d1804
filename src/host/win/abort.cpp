#include "host/abort.h"

#include <cstdlib>
#include <cstring>

#include "host/win/calls.h"

namespace prfmod::dos {
namespace {

// Writes `len` bytes of `text` to the error stream, or as much as it takes.
void put_bytes(HANDLE err, const char* text, std::size_t len) {
  while (len > 0) {
    DWORD put = 0;
    if (!win().WriteFile(err, text, static_cast<DWORD>(len), &put, nullptr) || put == 0) return;
    text += put;
    len -= put;
  }
}

// The error stream's line ends here are CR LF, as for every other message.
void put_error(HANDLE err, const char* text) {
  while (*text != '\0') {
    const char* lf = std::strchr(text, '\n');
    if (lf == nullptr) return put_bytes(err, text, std::strlen(text));
    put_bytes(err, text, static_cast<std::size_t>(lf - text));
    put_bytes(err, "\r\n", 2);
    text = lf + 1;
  }
}

}  // namespace

void abort_program(const char* message) noexcept {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  put_error(err, message);
  put_error(err, "Abnormal program termination\n");
  std::_Exit(3);
}

}  // namespace prfmod::dos
