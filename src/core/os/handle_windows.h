// One Windows handle owned by one object, closed when the object goes, and the system's text for an
// error number: for the Windows files of the operating-system layer alone, as descriptor_posix.h is
// for the POSIX ones. Not safe for use by several threads at once.
#pragma once

#include <windows.h>

#include <string>
#include <system_error>
#include <utility>

namespace quillbeat::os {

class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  [[nodiscard]] HANDLE get() const { return handle_; }
  [[nodiscard]] bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE* put() {
    reset();
    return &handle_;
  }
  // Closes now: the system's error number, or 0.
  DWORD reset() {
    if (!valid()) return 0;
    const BOOL closed = ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE));
    return closed ? 0 : ::GetLastError();
  }

 private:
  HANDLE handle_;
};

inline std::string system_text(DWORD error) { return std::system_category().message(static_cast<int>(error)); }

}  // namespace quillbeat::os
