// Descriptors for the tests of starting programs: some held open the careless way, and the standard
// streams this process has. Not thread-safe; used from one test thread.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace quillbeat::testing {

// Descriptors this process holds open without close-on-exec, as a library might (a file, a pipe and
// a connected socket pair), closed again at the end of the scope. A started program that lists any of
// them was handed what was not its own.
class InheritableDescriptors {
 public:
  InheritableDescriptors() {
    fds_.push_back(::open("/dev/null", O_RDONLY));
    std::array<int, 2> pair{};
    if (::pipe(pair.data()) == 0) fds_.insert(fds_.end(), pair.begin(), pair.end());
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair.data()) == 0) fds_.insert(fds_.end(), pair.begin(), pair.end());
  }
  ~InheritableDescriptors() {
    for (const int fd : fds_) ::close(fd);
  }
  InheritableDescriptors(const InheritableDescriptors&) = delete;
  InheritableDescriptors& operator=(const InheritableDescriptors&) = delete;

  // Whether all five are open, none of them marked close-on-exec.
  [[nodiscard]] bool all_inheritable() const {
    return fds_.size() == 5 && std::ranges::all_of(fds_, [](int fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) == 0; });
  }

 private:
  std::vector<int> fds_;
};

// Which of descriptors 0, 1 and 2 this process has open, one number per line, the form in which the
// fixture programs list theirs.
inline std::string own_standard_streams() {
  std::string lines;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) lines += std::to_string(fd) + "\n";
  }
  return lines;
}

}  // namespace quillbeat::testing
