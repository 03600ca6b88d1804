// Host layer: the owner of an open file descriptor, on every host.
#ifndef PRFMOD_HOST_FD_H_
#define PRFMOD_HOST_FD_H_

namespace prfmod::dos {

// An open file descriptor that is closed when its owner goes (on POSIX hosts
// through the table of host/posix/sys.h; on Windows, a descriptor of the C run
// time). Closing keeps errno, so a failure being reported is not
// overwritten.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives up ownership; the caller closes the descriptor.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held, if any, and holds `fd` instead.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

}  // namespace prfmod::dos

#endif  // PRFMOD_HOST_FD_H_
