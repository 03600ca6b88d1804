// The command's options: long names only, before the specified arguments,
// which they never change the meaning of.
//
// Leading arguments that are exactly an option's name are options; "--"
// ends them, and after it the first argument is always a profile path. The
// first argument that is neither, and every one after it, is left to the
// specified command line. An argument that looks like an option ("--"
// followed by a letter) but is none ends the run, so that a mistyped option
// is never taken for a profile's name.
#ifndef PRFMOD_CLI_OPTIONS_H_
#define PRFMOD_CLI_OPTIONS_H_

#include <string>

namespace prfmod::cli {

struct Options {
  bool help = false;
  bool version = false;
  bool quiet = false;    // no banner, no reasons
  bool verbose = false;  // reasons even off a terminal
  bool json = false;
  bool check = false;
  bool diff = false;
  bool relaxed = false;
  bool atomic = false;
};

struct ParsedOptions {
  Options options;
  int first = 0;            // index of the first argument that is no option
  bool end_marker = false;  // the options ended with "--"
  std::string unknown;      // an unknown option met; empty when none
};

// Reads the options among `args[0..count)` (the program's name not
// included). On an unknown option, `unknown` names it and `first` points at
// it; the options before it are kept (so that --quiet and --verbose still
// apply to the refusal).
ParsedOptions parse_options(int count, const char* const* args);

// The short list of options that follows the help text, one line each.
extern const char* const kOptionHelp[];
extern const int kOptionHelpLines;

}  // namespace prfmod::cli

#endif  // PRFMOD_CLI_OPTIONS_H_
