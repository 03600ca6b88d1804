/*
 * Runs child processes and gathers their output and how they ended. run_child makes two pipes and
 * calls start_child, whose child sets itself up and then runs the program or the given function.
 * The parent drains both pipes before it waits, and kills the child once the deadline has passed.
 * run_process is the form without a deadline, which also reports a failure to GoogleTest when
 * neither a status nor a signal came back.
 */
#include "support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <utility>

namespace testing_support {
namespace {

constexpr uid_t kNobody = 65534;

// In the child, between fork and exec: only async-signal-safe calls.
void set_up_child(const ChildOptions& options, int out_fd, int err_fd) {
  const int null_fd = open("/dev/null", O_RDWR);
  // A negative descriptor sends that stream to /dev/null. The copies dup2 makes lose the
  // close-on-exec flag, so the pipes outlive exec as 1 and 2 only.
  if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out_fd >= 0 ? out_fd : null_fd, 1) < 0 ||
      dup2(err_fd >= 0 ? err_fd : null_fd, 2) < 0) {
    _exit(127);
  }
  // If the parent ran with a standard descriptor closed, `null_fd` may itself be 0, 1 or 2 and
  // must stay open.
  if (null_fd > 2) close(null_fd);
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
  if (options.file_size_limit != RLIM_INFINITY) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    // Only the soft limit changes; the hard limit is passed back as it was read.
    limit.rlim_cur = options.file_size_limit;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
  }
  // The user id goes last, because after setuid the child may no longer change its groups.
  if (options.unprivileged && geteuid() == 0 &&
      (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
    _exit(126);
  }
  if (options.without_leak_check) {
    const char* was = getenv("ASAN_OPTIONS");
    const std::string asan = std::string(was != nullptr ? was : "") + ":detect_leaks=0";
    if (setenv("ASAN_OPTIONS", asan.c_str(), 1) != 0) _exit(127);
  }
  // A shell that starts the tests in the background ignores SIGINT and
  // SIGQUIT, nohup SIGHUP.
  sigset_t none;
  sigemptyset(&none);
  // Blocked signals are inherited through fork and exec too, so the mask is emptied.
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE}) signal(sig, SIG_DFL);
}

ProcessResult ended(int wstatus) {
  ProcessResult result;
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  return result;
}

// Milliseconds left until `deadline`, at least 0; -1 (no limit) without one.
int ms_left(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!deadline) return -1;
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  // Less than a millisecond left truncates to 0 and counts as passed.
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads both pipes to their ends, whichever the child fills first, so that
// a child that writes much to one stream never blocks on it. Closes them.
// False when the deadline passed first.
bool drain(int out_fd, int err_fd, std::string& out, std::string& err,
           std::optional<std::chrono::steady_clock::time_point> deadline) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* dest[2] = {&out, &err};
  int open_count = 2;
  char buf[65536];
  bool in_time = true;
  // A pipe ends only when its last writer closes it, so a grandchild that inherited a stream keeps
  // this loop going after the child has exited.
  while (open_count > 0) {
    const int ready = poll(fds, 2, ms_left(deadline));
    // The time left is computed again on each pass, so interruptions do not stretch the deadline.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      in_time = false;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // poll skips negative descriptors, which is how a finished stream drops out. Any event leads
      // to a read, as a hang-up may come without POLLIN.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        dest[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (const pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  return in_time;
}

}  // namespace

pid_t start_child(const std::vector<std::string>& argv, const ChildOptions& options, int out_fd, int err_fd,
                  const std::function<void()>& function) {
  // Built before the fork, so the child need not allocate it; the pointers lead into the strings
  // of `argv`.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  // The parent leaves here, also with -1 when fork failed. What follows runs in the child, which
  // ends through _exit so that it does not run the parent's exit handlers or flush its copied
  // stdio buffers.
  if (pid != 0) return pid;
  set_up_child(options, out_fd, err_fd);
  if (function) {
    function();
    // No stdio buffer is flushed here, so a function that prints must flush its own output.
    _exit(0);
  }
  if (args[0] != nullptr) execv(args[0], args.data());
  _exit(127);
}

ProcessResult wait_child(pid_t pid) {
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) return ProcessResult();
  }
  return ended(wstatus);
}

ProcessResult run_child(const std::vector<std::string>& argv, const ChildOptions& options, double timeout_s,
                        const std::function<void()>& function) {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (timeout_s > 0) {
    // Fractions of a millisecond are dropped: 1.5 seconds gives 1500 ms, 0.0004 gives 0.
    deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(timeout_s * 1000));
  }
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return ProcessResult();
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return ProcessResult();
  }
  const pid_t pid = start_child(argv, options, out_pipe[1], err_pipe[1], function);
  // The parent must give up its write ends, or it would never see the end of either pipe.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return ProcessResult();
  }
  std::string out;
  std::string err;
  bool timed_out = !drain(out_pipe[0], err_pipe[0], out, err, deadline);
  // Both streams are closed; the child is ending, or closed them and hangs.
  ProcessResult result;
  for (;;) {
    int wstatus;
    // After a timeout the wait is skipped and 0 leads straight to the kill. Without a deadline
    // waitpid blocks; with one it returns at once and the loop asks again about every millisecond.
    const pid_t done = timed_out ? 0 : waitpid(pid, &wstatus, deadline ? WNOHANG : 0);
    if (done == pid) {
      result = ended(wstatus);
      break;
    }
    if (done < 0 && errno != EINTR) break;
    if (done == 0 && (timed_out || ms_left(deadline) == 0)) {
      kill(pid, SIGKILL);
      // The killed child is still waited for, so that no zombie remains. `timed_out` is set
      // afterwards, as this assignment replaces the whole result.
      result = wait_child(pid);
      result.timed_out = true;
      break;
    }
    if (done == 0) usleep(1000);
  }
  result.out = std::move(out);
  result.err = std::move(err);
  return result;
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult result = run_child(argv, ChildOptions{cwd}, 0);
  if (result.status < 0 && result.signal == 0) ADD_FAILURE() << program << " could not be started";
  return result;
}

}  // namespace testing_support
