// One environment variable set (or unset) for the length of a scope, then put back as it was. The
// environment belongs to the whole process: use only from the test's own thread, with no other
// thread reading the environment meanwhile. On Windows an empty value unsets the variable, as Windows
// keeps no empty variables.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace quillbeat::testing {

class ScopedEnv {
 public:
  // `value` nothing: the variable is unset.
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) saved_ = old;
    put(value);
  }
  ~ScopedEnv() { put(saved_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void put(const std::optional<std::string>& value) {
#ifdef _WIN32
    // The C runtime's copy and the process's own, which Windows' libraries read; an empty value unsets.
    ::_putenv_s(name_.c_str(), value.value_or("").c_str());
    ::SetEnvironmentVariableA(name_.c_str(), value && !value->empty() ? value->c_str() : nullptr);
#else
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
#endif
  }

  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace quillbeat::testing
