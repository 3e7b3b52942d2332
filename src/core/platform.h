// The operating-system and processor words of the build target, as the manifests' package choice and
// the snapshot's platform line use them. Other targets are passed in explicitly where tests need them.
#pragma once

#include <string_view>

namespace quillbeat {

#if defined(_WIN32)
inline constexpr std::string_view kBuildOs = "windows";
#elif defined(__APPLE__)
inline constexpr std::string_view kBuildOs = "macos";
#elif defined(__linux__)
inline constexpr std::string_view kBuildOs = "linux";
#else
#error "Unknown operating system"
#endif

#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kBuildArch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kBuildArch = "aarch64";
#else
#error "Unknown processor"
#endif

}  // namespace quillbeat
