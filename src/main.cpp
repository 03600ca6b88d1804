// prfmod: reads and changes Windows-style profile files from the command
// line. Chooses between the help text, a command file and one operation
// joined from the arguments; the exit status is that of the operation.
#include <csignal>

#include "cli/frontend.h"
#include "dos/args.h"

namespace {

// Help that could not be written (a full disk, a closed pipe) fails the run,
// as a read whose value could not be written does.
int help() { return prfmod::showHelp() ? 0 : 1; }

}  // namespace

int main(int argc, char** argv) {
#if defined(SIGPIPE)
  // Output to a pipe whose reader has gone fails as a write to a full disk
  // does, with status 1, rather than ending the process.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  prfmod::dos::host_arguments(&argc, &argv);
  prfmod::signOn();
  if (argc < 2) return help();
  // One dash before the first argument is allowed and skipped for the
  // checks below; for an operation it stays part of the file term.
  const char* arg = argv[1];
  if (*arg == '-') ++arg;
  if (*arg == '?') return help();
  if (*arg == '@') return prfmod::processfile(arg + 1);
  if (argc < 3) return help();
  return prfmod::processargs(argc - 1, argv + 1);
}
