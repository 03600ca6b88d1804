// The prfmod command as a child process for the reliability tests: started
// with a file-size limit or as an unprivileged user, killed at a chosen
// moment, or stopped when it outlives a deadline, so that a hang fails a
// test instead of blocking it. Safe to call from forked children (no
// GoogleTest assertions in here); failures show in the results.
#ifndef PRFMOD_TESTS_RELIABILITY_CHILD_H_
#define PRFMOD_TESTS_RELIABILITY_CHILD_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/process.h"

namespace reliability {

using ChildOptions = testing_support::ChildOptions;
using ProcessResult = testing_support::ProcessResult;

// The built prfmod executable.
const char* prfmod_exe();

// The executable that a child started with `options` runs: the built one,
// or, for a child that runs as nobody, a copy of it that nobody can reach
// wherever the build tree lies.
const char* prfmod_exe(const ChildOptions& options);

// Starts prfmod with `args` (argv[0] excluded), standard output to the pipe
// `out_fd` (or /dev/null when -1) and the error stream to /dev/null.
// Returns the child's pid, or -1.
pid_t start_prfmod(const std::vector<std::string>& args, const ChildOptions& options, int out_fd = -1);

// Runs prfmod to its end, killing it when it is still running after
// `timeout_s` seconds.
ProcessResult run_prfmod(const std::vector<std::string>& args, const ChildOptions& options = {},
                         double timeout_s = 60);

// Why a child of this process cannot run prfmod as `nobody` when asked
// to; empty when it can (always, when this process is not root).
std::string why_not_unprivileged();

// Whether why_not_unprivileged() is empty.
bool can_run_unprivileged();

}  // namespace reliability

#endif  // PRFMOD_TESTS_RELIABILITY_CHILD_H_
