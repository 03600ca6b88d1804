#include "host/abort.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/posix/sys.h"

namespace prfmod::dos {
namespace {

// Writes all of `text` to the error stream, or as much as it takes.
void put_error(const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = sys().write(STDERR_FILENO, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void abort_program(const char* message) noexcept {
  put_error(message);
  put_error("Abnormal program termination\n");
  _exit(3);
}

}  // namespace prfmod::dos
