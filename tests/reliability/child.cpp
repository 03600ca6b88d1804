#include "reliability/child.h"

#include <unistd.h>

namespace reliability {
namespace {

std::vector<std::string> prfmod_argv(const std::vector<std::string>& args) {
  std::vector<std::string> argv{prfmod_exe()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace

const char* prfmod_exe() { return PRFMOD_EXE; }

pid_t start_prfmod(const std::vector<std::string>& args, const ChildOptions& options, int out_fd) {
  return testing_support::start_child(prfmod_argv(args), options, out_fd);
}

ProcessResult run_prfmod(const std::vector<std::string>& args, const ChildOptions& options,
                         double timeout_s) {
  return testing_support::run_child(prfmod_argv(args), options, timeout_s);
}

bool can_run_unprivileged() {
  if (geteuid() != 0) return true;
  ChildOptions as_nobody;
  as_nobody.unprivileged = true;
  return testing_support::run_child({}, as_nobody, 60, [] { _exit(geteuid() == 65534 ? 0 : 1); }).status == 0;
}

}  // namespace reliability
