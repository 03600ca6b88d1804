// Windows hands a program its command line as one string, which the
// program splits itself. In that split a backslash before a double quote
// escapes it, so "C:\App\" does not close where its writer meant: the quote
// stays open and swallows the rest of the line. prfmod refuses such a
// command line rather than store a value that was never typed.
#ifndef PRFMOD_CLI_WINQUOTE_H_
#define PRFMOD_CLI_WINQUOTE_H_

#include <string>

namespace prfmod::cli {

// Whether Windows' own splitting of the command line `cmdline` (program
// name first, as GetCommandLineW gives it; UTF-8 or UTF-16 turned into
// bytes alike, since only ASCII matters) ends outside a quote.
bool windows_quotes_balanced(const std::string& cmdline);

}  // namespace prfmod::cli

#endif  // PRFMOD_CLI_WINQUOTE_H_
