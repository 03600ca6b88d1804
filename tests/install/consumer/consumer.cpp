// A C++ program that links the installed profile library: what consumer.c
// does, through the C++ view of the headers (const-keeping QueryFilename,
// INI_String).
#include <prfmod/filesys.h>
#include <prfmod/profile.h>

#include <cstdio>
#include <cstdlib>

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
  char* dir = GetPath(nullptr, "conf\\app.ini");
  if (dir == nullptr) return 1;
  const char* file = QueryFilename("conf\\app.ini");
  // The classifier splits the line the library would write.
  char line[] = "port=8081";
  char tag[16];
  char value[16];
  if (INI_String(line).IsValue(tag, value) != 1) return 1;
  std::printf("host=%s\n%s=%s\nnumber=%d\nfile=%s dir=%s\n", host, tag, value,
              WinINI_GetProfileInt("server", "port", -1, ini), file, dir);
  std::free(dir);
  return 0;
}
