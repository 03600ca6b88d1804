// A program that links the installed profile library: it reads a key of the
// profile named on the command line, sets another, and reads that one back,
// printing what it saw. Exit status 0 only when every call did its part.
#include <prfmod/profile.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer PROFILE\n");
    return 2;
  }
  const char* ini = argv[1];
  char host[256];
  if (WinINI_GetProfileString("server", "host", nullptr, host, sizeof host, ini) == 0) {
    std::fprintf(stderr, "consumer: no server host\n");
    return 1;
  }
  if (WinINI_WriteProfileString("server", "port", "8081", ini) != 1) {
    std::fprintf(stderr, "consumer: cannot set the server port\n");
    return 1;
  }
  char port[256];
  if (WinINI_GetProfileString("server", "port", nullptr, port, sizeof port, ini) == 0) {
    std::fprintf(stderr, "consumer: the port did not read back\n");
    return 1;
  }
  std::printf("host=%s\nport=%s\n", host, port);
  return 0;
}
