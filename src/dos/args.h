// Host layer: the program's arguments, as UTF-8 on every host, and what
// the front end asks of the host about its error stream.
#ifndef PRFMOD_DOS_ARGS_H_
#define PRFMOD_DOS_ARGS_H_

#include <string>

#if !defined(_WIN32)
#include <unistd.h>

#include <cstdio>
#include <cstring>
#endif

namespace prfmod::dos {

#if defined(_WIN32)
// Replaces `*argc` and `*argv` with the arguments of the command line that
// Windows keeps in UTF-16 (split by its own rules, which cmd.exe and
// PowerShell quote for), in UTF-8. The C run time's own argv holds them in
// the ANSI code page, which loses every character it lacks. The new vector
// lives until the program ends. Leaves both as they were when the command
// line cannot be had or converted.
void host_arguments(int* argc, char*** argv);

// The command line as Windows gave it to the program, in UTF-8, which the
// front end judges before it trusts the split; null when it cannot be had.
const std::string* host_command_line();

// Whether the error stream is a console.
bool error_stream_is_terminal();

// The system's text for the Windows error code `err`.
std::string host_error_text(int err);
#else
// POSIX hosts hand the arguments over as bytes already.
inline void host_arguments(int*, char***) {}

// ... and keep no command line of their own: nothing to judge.
inline const std::string* host_command_line() { return nullptr; }

inline bool error_stream_is_terminal() { return isatty(fileno(stderr)) == 1; }

// The system's text for the errno value `err`.
inline std::string host_error_text(int err) { return std::strerror(err); }
#endif

}  // namespace prfmod::dos

#endif  // PRFMOD_DOS_ARGS_H_
