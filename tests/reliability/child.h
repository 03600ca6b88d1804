// The prfmod command as a child process for the reliability tests: started
// with a file-size limit or as an unprivileged user, killed at a chosen
// moment, or stopped when it outlives a deadline, so that a hang fails a
// test instead of blocking it. Safe to call from forked children (no
// GoogleTest assertions in here); failures show in the results.
#ifndef PRFMOD_TESTS_RELIABILITY_CHILD_H_
#define PRFMOD_TESTS_RELIABILITY_CHILD_H_

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace reliability {

// The built prfmod executable.
const char* prfmod_exe();

struct ChildOptions {
  std::string cwd;                         // empty: the current directory
  rlim_t file_size_limit = RLIM_INFINITY;  // RLIMIT_FSIZE of the child, in bytes
  // Run as the user and group `nobody` (65534) when this process is root,
  // so that file and directory permissions apply to the child. Without root
  // the child runs as this process's user, to whom they apply already.
  bool unprivileged = false;
};

// Starts prfmod with `args` (argv[0] excluded), standard input from
// /dev/null, standard output to the pipe `out_fd` (or /dev/null when -1) and
// the error stream to /dev/null. Returns the child's pid, or -1.
pid_t start_prfmod(const std::vector<std::string>& args, const ChildOptions& options, int out_fd = -1);

struct Outcome {
  int status = -1;         // the exit status; -1 when the child did not exit
  int signal = 0;          // the signal that ended it, or 0
  bool timed_out = false;  // it outlived the deadline and was killed
  std::string out;         // everything written to standard output
};

// Runs prfmod to its end, killing it when it is still running after
// `timeout_s` seconds.
Outcome run_prfmod(const std::vector<std::string>& args, const ChildOptions& options = {},
                   double timeout_s = 60);

// Waits for the child `pid` to end and describes how it ended.
Outcome wait_for(pid_t pid);

// Whether a child of this process can run as `nobody` when asked to: true
// when this process is not root, or when it may give up root.
bool can_run_unprivileged();

}  // namespace reliability

#endif  // PRFMOD_TESTS_RELIABILITY_CHILD_H_
