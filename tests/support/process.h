// Test support: running a program as a child process, and catching what
// the test process itself writes to standard output.
#ifndef PRFMOD_TESTS_SUPPORT_PROCESS_H_
#define PRFMOD_TESTS_SUPPORT_PROCESS_H_

#include <string>
#include <vector>

namespace testing_support {

struct ProcessResult {
  std::string out;  // everything written to standard output
  std::string err;  // everything written to the error stream
  int status = -1;  // exit status; -1 when the child did not exit normally
};

// Runs `program` with the arguments `args` (argv[0] is `program`) in the
// directory `cwd` (the current one when empty), with standard input from
// /dev/null, and waits for it. Fails the test when it cannot be started.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd = "");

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
