// prfmod: reads and changes Windows-style profile files from the command
// line. Reads the options, then chooses between the help text, a command
// file and one operation joined from the arguments; the exit status is that
// of the operation.
#include <cstdio>

#include "cli/frontend.h"
#include "cli/options.h"
#include "cli/winquote.h"
#include "host/args.h"

namespace {

// Help that could not be written (a full disk, a closed pipe) fails the run,
// as a read whose value could not be written does. With --help, the options
// follow the specified text.
int help(bool with_options) {
  bool ok = prfmod::showHelp();
  if (with_options) {
    ok = std::fputs("\n", stdout) >= 0 && ok;
    for (int i = 0; i < prfmod::cli::kOptionHelpLines; ++i) {
      ok = std::fputs(prfmod::cli::kOptionHelp[i], stdout) >= 0 && std::fputs("\n", stdout) >= 0 && ok;
    }
  }
  return std::fflush(stdout) == 0 && ok ? 0 : 1;
}

int version() {
  const bool ok = std::fputs("prfmod " PRFMOD_VERSION "\n", stdout) >= 0;
  return std::fflush(stdout) == 0 && ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  prfmod::dos::ignore_broken_pipes();
  prfmod::dos::host_arguments(&argc, &argv);
  const prfmod::cli::ParsedOptions parsed = prfmod::cli::parse_options(argc - 1, argv + 1);
  const prfmod::cli::Options& o = parsed.options;
  prfmod::Settings settings;
  settings.json = o.json;
  settings.check = o.check;
  settings.diff = o.diff;
  settings.relaxed = o.relaxed;
  settings.atomic = o.atomic;
  settings.quiet = o.quiet;
  settings.verbose = o.verbose;
  settings.terminal = prfmod::dos::error_stream_is_terminal();
  prfmod::configure(settings);
  if (!o.quiet) prfmod::signOn();

  const std::string* line = prfmod::dos::host_command_line();
  if (line != nullptr && !prfmod::cli::windows_quotes_balanced(*line)) {
    return prfmod::refuse("the command line", "unbalanced-quotes",
                          "a backslash just before a closing double quote escapes it, so the quote runs on "
                          "to the end of the line: write a trailing backslash twice (\"C:\\App\\\\\") "
                          "or leave it off");
  }
  if (!parsed.unknown.empty()) {
    return prfmod::refuse(parsed.unknown, "unknown-option",
                          "unknown option: see --help; a profile whose name begins with -- is named "
                          "after -- or as ./" +
                              parsed.unknown);
  }
  if (o.help) return help(true);
  if (o.version) return version();

  const int count = argc - 1 - parsed.first;
  const char* const* args = argv + 1 + parsed.first;
  // After "--" the first argument is a profile, whatever it begins with.
  if (parsed.end_marker) return count < 1 ? help(false) : prfmod::processargs(count, args);
  if (count < 1) return help(false);
  // One dash before the first argument is allowed and skipped for the
  // checks below; for an operation it stays part of the file term.
  const char* arg = args[0];
  if (*arg == '-') ++arg;
  if (*arg == '?') return help(false);
  if (*arg == '@') return prfmod::processfile(arg + 1);
  if (count < 2) return help(false);
  return prfmod::processargs(count, args);
}
