#include "reliability/child.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace reliability {
namespace {

constexpr uid_t kNobody = 65534;

// In the child, between fork and exec: only async-signal-safe calls.
void become_nobody_or_exit() {
  if (geteuid() != 0) return;
  if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
}

// Milliseconds left until `deadline`, at least 0.
int ms_left(std::chrono::steady_clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

const char* prfmod_exe() { return PRFMOD_EXE; }

pid_t start_prfmod(const std::vector<std::string>& args, const ChildOptions& options, int out_fd) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(prfmod_exe()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  int null_fd = open("/dev/null", O_RDWR);
  if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out_fd >= 0 ? out_fd : null_fd, 1) < 0 ||
      dup2(null_fd, 2) < 0) {
    _exit(127);
  }
  if (null_fd > 2) close(null_fd);
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
  if (options.file_size_limit != RLIM_INFINITY) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    limit.rlim_cur = options.file_size_limit;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
  }
  if (options.unprivileged) become_nobody_or_exit();
  // A shell that starts the tests in the background ignores SIGINT and
  // SIGQUIT, nohup SIGHUP; the child must meet every signal as a command
  // run from a terminal does.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) signal(sig, SIG_DFL);
  execv(argv[0], argv.data());
  _exit(127);
}

Outcome wait_for(pid_t pid) {
  Outcome result;
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) return result;
  }
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  return result;
}

Outcome run_prfmod(const std::vector<std::string>& args, const ChildOptions& options, double timeout_s) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(timeout_s * 1000));
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return Outcome();
  pid_t pid = start_prfmod(args, options, pipe_fds[1]);
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    return Outcome();
  }
  std::string out;
  bool timed_out = false;
  char buf[65536];
  for (;;) {
    pollfd p = {pipe_fds[0], POLLIN, 0};
    int ready = poll(&p, 1, ms_left(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timed_out = true;
      break;
    }
    ssize_t n = read(pipe_fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  // Standard output is closed; the child is ending, or closed it and hangs.
  while (!timed_out) {
    int wstatus;
    pid_t done = waitpid(pid, &wstatus, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) {
      Outcome result;
      if (done == pid && WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
      if (done == pid && WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
      result.out = out;
      return result;
    }
    if (ms_left(deadline) == 0)
      timed_out = true;
    else
      usleep(1000);
  }
  kill(pid, SIGKILL);
  Outcome result = wait_for(pid);
  result.timed_out = true;
  result.out = out;
  return result;
}

bool can_run_unprivileged() {
  if (geteuid() != 0) return true;
  pid_t pid = fork();
  if (pid == 0) {
    become_nobody_or_exit();
    _exit(geteuid() == kNobody ? 0 : 1);
  }
  return pid > 0 && wait_for(pid).status == 0;
}

}  // namespace reliability
