/* A C program that links the installed profile library: it reads a key of
 * the profile named on the command line, sets another, and reads that one
 * back as a string and as a number, printing what it saw. Exit status 0
 * only when every call did its part. */
#include <prfmod/filesys.h>
#include <prfmod/profile.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  char host[256];
  char port[256];
  char* dir;
  if (argc != 2) {
    fprintf(stderr, "usage: consumer PROFILE\n");
    return 2;
  }
  if (WinINI_GetProfileString("server", "host", NULL, host, sizeof host, argv[1]) == 0) {
    fprintf(stderr, "consumer: no server host\n");
    return 1;
  }
  if (WinINI_WriteProfileString("server", "port", "8081", argv[1]) != 1) {
    fprintf(stderr, "consumer: cannot set the server port\n");
    return 1;
  }
  if (WinINI_GetProfileString("server", "port", NULL, port, sizeof port, argv[1]) == 0) {
    fprintf(stderr, "consumer: the port did not read back\n");
    return 1;
  }
  dir = GetPath(NULL, "conf\\app.ini");
  if (dir == NULL) return 1;
  printf("host=%s\nport=%s\nnumber=%d\nfile=%s dir=%s\n", host, port,
         WinINI_GetProfileInt("server", "port", -1, argv[1]), QueryFilename("conf\\app.ini"), dir);
  free(dir);
  return 0;
}
