// Host layer: the program's arguments, as UTF-8 on every host, and what
// the front end asks of the host about its error stream and its output.
#ifndef PRFMOD_HOST_ARGS_H_
#define PRFMOD_HOST_ARGS_H_

#include <string>

namespace prfmod::dos {

// Replaces `*argc` and `*argv` with the program's arguments in UTF-8. POSIX
// hosts hand them over as bytes already and leave both alone. Windows keeps
// the command line in UTF-16 (split by its own rules, which cmd.exe and
// PowerShell quote for), while the C run time's own argv holds it in the
// ANSI code page, which loses every character it lacks; the new vector
// lives until the program ends. Leaves both as they were when the command
// line cannot be had or converted.
void host_arguments(int* argc, char*** argv);

// The command line as Windows gave it to the program, in UTF-8, which the
// front end judges before it trusts the split; null when it cannot be had,
// and on POSIX hosts, which keep no command line of their own.
const std::string* host_command_line();

// Whether the error stream is a terminal (on Windows: a console).
bool error_stream_is_terminal();

// The system's text for the host's error code `err` (an errno value on
// POSIX hosts, a Windows error code on Windows).
std::string host_error_text(int err);

// Makes output to a pipe whose reader has gone fail as a write to a full
// disk does, with status 1, rather than end the process. Hosts without
// such a signal have nothing to do.
void ignore_broken_pipes();

}  // namespace prfmod::dos

#endif  // PRFMOD_HOST_ARGS_H_
