/*
 * Leaves the arguments alone and answers the rest through plain C library calls, keeping no state.
 */
#include "host/args.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace prfmod::dos {

void host_arguments(int*, char***) {}

const std::string* host_command_line() { return nullptr; }

bool error_stream_is_terminal() { return isatty(fileno(stderr)) == 1; }

std::string host_error_text(int err) { return std::strerror(err); }

// The write then fails with EPIPE.
void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace prfmod::dos
