// prfmod: reads and changes Windows-style profile files from the command
// line. Chooses between the help text, a command file and one operation
// joined from the arguments; the exit status is that of the operation.
#include "cli/frontend.h"
#include "dos/args.h"

int main(int argc, char** argv) {
  prfmod::dos::host_arguments(&argc, &argv);
  prfmod::signOn();
  if (argc < 2) {
    prfmod::showHelp();
    return 0;
  }
  // One dash before the first argument is allowed and skipped for the
  // checks below; for an operation it stays part of the file term.
  const char* arg = argv[1];
  if (*arg == '-') ++arg;
  if (*arg == '?') {
    prfmod::showHelp();
    return 0;
  }
  if (*arg == '@') return prfmod::processfile(arg + 1);
  if (argc < 3) {
    prfmod::showHelp();
    return 0;
  }
  return prfmod::processargs(argc - 1, argv + 1);
}
