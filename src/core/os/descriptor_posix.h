// One POSIX file descriptor owned by one object, closed when the object goes: for the POSIX files of
// the operating-system layer alone. Not safe for use by several threads at once.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quillbeat::os {

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  [[nodiscard]] int get() const { return fd_; }

  // Closes it now, ignoring what close answers.
  void reset() { static_cast<void>(close()); }

  // Closes it now so that a failing close (a delayed write error) can be reported: the system's error
  // number, or 0. The descriptor is gone whatever close answers; EINTR must not lead to a second close.
  int close() {
    if (fd_ < 0) return 0;
    return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

}  // namespace quillbeat::os
