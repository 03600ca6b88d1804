/*
 * Reads the leading options by exact match against a table that ties each name to a flag, and
 * stops at the first argument that is not in it. The caller gets the flags and the index where its
 * own arguments begin.
 */
#include "cli/options.h"

#include <cstring>

namespace prfmod::cli {
namespace {

// The member pointer lets one loop set any flag, so a new plain option needs only a field and a
// table row.
struct Name {
  const char* name;
  bool Options::*flag;
};

constexpr Name kNames[] = {
    {"--help", &Options::help},       {"--version", &Options::version}, {"--quiet", &Options::quiet},
    {"--verbose", &Options::verbose}, {"--json", &Options::json},       {"--check", &Options::check},
    {"--diff", &Options::diff},       {"--relaxed", &Options::relaxed}, {"--atomic", &Options::atomic},
};

// Tests ASCII ranges directly, so the result does not depend on the locale.
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// `--?` and `--@file` have always been the help text and a profile named
// "--@file"; only what could be an option's name counts as one.
bool looks_like_option(const char* arg) { return arg[0] == '-' && arg[1] == '-' && is_letter(arg[2]); }

}  // namespace

// The header's extern declaration gives this const array external linkage; without it the array
// would be local to this source.
const char* const kOptionHelp[] = {
    "Options, before the operation:",
    "  --json     one JSON object per operation on standard output",
    "  --check    run up to the change and stop: nothing is written",
    "  --diff     show each change as a unified diff",
    "  --relaxed  blanks around names and values, ; and # comments",
    "  --atomic   a command file as one transaction: all lines or none",
    "  --quiet    no banner and no reasons",
    "  --verbose  the reason for every failure, also off a terminal",
    "  --version  the version; --help this text",
    "  --         ends the options: the next argument is a profile",
};
const int kOptionHelpLines = sizeof kOptionHelp / sizeof kOptionHelp[0];

// A repeated option just sets its flag again.
ParsedOptions parse_options(int count, const char* const* args) {
  ParsedOptions p;
  int i = 0;
  for (; i < count; ++i) {
    const char* a = args[i];
    if (std::strcmp(a, "--") == 0) {
      p.end_marker = true;
      ++i;
      break;
    }
    const Name* known = nullptr;
    for (const Name& n : kNames) {
      if (std::strcmp(a, n.name) == 0) known = &n;
    }
    if (known == nullptr) {
      if (looks_like_option(a)) p.unknown = a;
      break;
    }
    p.options.*(known->flag) = true;
  }
  // After `--` the index is already past the marker: `--json -- --diff` gives 2, so `--diff` is an
  // operand. When every argument is an option it equals `count`.
  p.first = i;
  return p;
}

}  // namespace prfmod::cli
