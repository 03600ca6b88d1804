// Test support: running a program, or a function of this one, as a child
// process, and catching what the test process itself writes to standard
// output.
#ifndef PRFMOD_TESTS_SUPPORT_PROCESS_H_
#define PRFMOD_TESTS_SUPPORT_PROCESS_H_

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/types.h>
#endif

#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// How a child process ended, and what it wrote.
struct ProcessResult {
  int status = -1;         // the exit status; -1 when the child did not exit normally
  int signal = 0;          // the signal that ended it, or 0
  bool timed_out = false;  // it outlived its deadline and was killed
  std::string out;         // everything written to standard output
  std::string err;         // everything written to the error stream
};

// Runs `program` with the arguments `args` (argv[0] is `program`) in the
// directory `cwd` (the current one when empty), with standard input from
// /dev/null, and waits for it. Fails the test when it cannot be started.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd = "");

#if !defined(_WIN32)
// How a child process is set up. Every child reads standard input from
// /dev/null and meets every signal as a command run from a terminal does
// (nothing blocked or ignored, whatever the shell that started the tests
// did).
struct ChildOptions {
  std::string cwd;                         // empty: the current directory
  rlim_t file_size_limit = RLIM_INFINITY;  // RLIMIT_FSIZE of the child, in bytes
  // Run as the user and group `nobody` (65534) when this process is root,
  // so that file and directory permissions apply to the child; the child
  // exits with status 126 when it cannot. Without root the child runs as
  // this process's user, to whom they apply already.
  bool unprivileged = false;
  // Leave out the leak check of a sanitizer build: it needs to trace the
  // process and to read /proc, which a child run under strace or without
  // /proc cannot, and it then fails the run at its exit.
  bool without_leak_check = false;
};

// The functions below make no GoogleTest assertions, so that forked
// children may call them too; a failure shows in their results.

// Starts the program argv[0] with the arguments `argv`, or, when `function`
// is given, a fork of this process that runs it and exits with status 0 when
// it returns. Standard output goes to the descriptor `out_fd` and the error
// stream to `err_fd`, each to /dev/null when -1. Returns the child's pid, or
// -1. A program that cannot be started exits with status 127.
pid_t start_child(const std::vector<std::string>& argv, const ChildOptions& options, int out_fd = -1,
                  int err_fd = -1, const std::function<void()>& function = nullptr);

// Waits for the child `pid` to end and tells how it ended.
ProcessResult wait_child(pid_t pid);

// Runs a child as start_child does to its end, catching both of its streams,
// and kills it when it is still running after `timeout_s` seconds (never,
// when 0). A child that cannot be started gives the result of one that did
// not exit.
ProcessResult run_child(const std::vector<std::string>& argv, const ChildOptions& options = {},
                        double timeout_s = 60, const std::function<void()>& function = nullptr);
#endif

// Catches what this process writes to standard output (file descriptor 1,
// stdio included) from construction until text() or destruction.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Stops catching (if not yet stopped) and returns everything caught.
  std::string text();

 private:
  void stop();

  int saved_fd_;
  std::string path_;
  std::string text_;
};

}  // namespace testing_support

#endif  // PRFMOD_TESTS_SUPPORT_PROCESS_H_
