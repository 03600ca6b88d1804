// Host layer: the program's arguments, as UTF-8 on every host.
#ifndef PRFMOD_DOS_ARGS_H_
#define PRFMOD_DOS_ARGS_H_

namespace prfmod::dos {

#if defined(_WIN32)
// Replaces `*argc` and `*argv` with the arguments of the command line that
// Windows keeps in UTF-16 (split by its own rules, which cmd.exe and
// PowerShell quote for), in UTF-8. The C run time's own argv holds them in
// the ANSI code page, which loses every character it lacks. The new vector
// lives until the program ends. Leaves both as they were when the command
// line cannot be had or converted.
void host_arguments(int* argc, char*** argv);
#else
// POSIX hosts hand the arguments over as bytes already.
inline void host_arguments(int*, char***) {}
#endif

}  // namespace prfmod::dos

#endif  // PRFMOD_DOS_ARGS_H_
