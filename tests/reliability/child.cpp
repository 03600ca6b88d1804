#include "reliability/child.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace reliability {
namespace {

constexpr uid_t kNobody = 65534;

// A copy of the built prfmod that `nobody` can run. The build tree may lie
// in a folder that nobody cannot enter (root's home, a 0700 temporary
// folder), so the copy goes to a fresh 0755 folder in the first of the
// usual temporary folders from which nobody can run it; it is removed when
// the tests end.
class NobodysCopy {
 public:
  NobodysCopy() {
    if (geteuid() != 0) return;
    const char* tmpdir = std::getenv("TMPDIR");
    for (const char* base : {tmpdir, "/tmp", "/var/tmp", "/dev/shm"}) {
      if (base == nullptr || *base == '\0') continue;
      std::string dir = std::string(base) + "/prfmod-nobody.XXXXXX";
      if (mkdtemp(&dir[0]) == nullptr) continue;
      const std::string exe = dir + "/prfmod";
      if (copy(PRFMOD_EXE, exe) && chmod(dir.c_str(), 0755) == 0 && chmod(exe.c_str(), 0755) == 0 &&
          runs_as_nobody(exe)) {
        dir_ = dir;
        exe_ = exe;
        return;
      }
      unlink(exe.c_str());
      rmdir(dir.c_str());
      why_ += std::string(why_.empty() ? "" : ", ") + base;
    }
    why_ = "user nobody can run no copy of prfmod in " + why_;
  }
  ~NobodysCopy() {
    if (exe_.empty()) return;
    unlink(exe_.c_str());
    rmdir(dir_.c_str());
  }
  // The copy, or empty when none could be made.
  const std::string& exe() const { return exe_; }
  const std::string& why() const { return why_; }

 private:
  static bool copy(const char* from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    return in.good() && out.good();
  }
  static bool runs_as_nobody(const std::string& exe) {
    ChildOptions as_nobody;
    as_nobody.unprivileged = true;
    as_nobody.cwd = "/";
    return testing_support::run_child({exe, "?"}, as_nobody, 60).status == 0;
  }

  std::string dir_;
  std::string exe_;
  std::string why_;
};

const NobodysCopy& nobodys_copy() {
  static const NobodysCopy copy;
  return copy;
}

std::vector<std::string> prfmod_argv(const std::vector<std::string>& args, const ChildOptions& options) {
  std::vector<std::string> argv{prfmod_exe(options)};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace

const char* prfmod_exe() { return PRFMOD_EXE; }

const char* prfmod_exe(const ChildOptions& options) {
  if (options.unprivileged && geteuid() == 0 && !nobodys_copy().exe().empty()) {
    return nobodys_copy().exe().c_str();
  }
  return PRFMOD_EXE;
}

pid_t start_prfmod(const std::vector<std::string>& args, const ChildOptions& options, int out_fd) {
  return testing_support::start_child(prfmod_argv(args, options), options, out_fd);
}

ProcessResult run_prfmod(const std::vector<std::string>& args, const ChildOptions& options,
                         double timeout_s) {
  return testing_support::run_child(prfmod_argv(args, options), options, timeout_s);
}

std::string why_not_unprivileged() {
  if (geteuid() != 0) return "";
  ChildOptions as_nobody;
  as_nobody.unprivileged = true;
  if (testing_support::run_child({}, as_nobody, 60, [] { _exit(geteuid() == kNobody ? 0 : 1); }).status !=
      0) {
    return "this process cannot run a child as nobody";
  }
  return nobodys_copy().why();
}

bool can_run_unprivileged() { return why_not_unprivileged().empty(); }

}  // namespace reliability
