#include "core/os/replacement_file.h"

#include <string>
#include <string_view>

namespace quillbeat::os {
namespace {

// ".{name}." in the system's own characters.
std::filesystem::path::string_type prefix_of(const std::filesystem::path& target) {
  std::filesystem::path prefix(".");
  prefix += target.filename();
  prefix += ".";
  return prefix.native();
}

std::filesystem::path numbered_path(const std::filesystem::path& target, std::uint64_t process, std::uint64_t n,
                                    std::string_view ending) {
  std::filesystem::path name(prefix_of(target));
  name += std::to_string(process) + "." + std::to_string(n) + std::string(ending);
  return target.parent_path() / name;
}

std::optional<std::uint64_t> numbered_writer(const std::filesystem::path& file, const std::filesystem::path& target,
                                             std::string_view ending) {
  using String = std::filesystem::path::string_type;
  const String name = file.filename().native();
  const String prefix = prefix_of(target);
  const String suffix = std::filesystem::path(ending).native();
  if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return std::nullopt;
  }
  constexpr std::uint64_t kLargest = 0xFFFF'FFFF;  // process numbers fit in 32 bits everywhere
  std::uint64_t process = 0;
  std::size_t at = prefix.size();
  for (; at < name.size() && name[at] >= '0' && name[at] <= '9'; ++at) {
    process = process * 10 + static_cast<std::uint64_t>(name[at] - '0');
    if (process > kLargest) return std::nullopt;
  }
  if (at == prefix.size() || at == name.size() || name[at] != '.') return std::nullopt;
  return process;
}

}  // namespace

std::filesystem::path replacement_path(const std::filesystem::path& target, std::uint64_t process, std::uint64_t n) {
  return numbered_path(target, process, n, ".tmp");
}

std::optional<std::uint64_t> replacement_writer(const std::filesystem::path& file,
                                                const std::filesystem::path& target) {
  return numbered_writer(file, target, ".tmp");
}

std::filesystem::path exchange_aside_path(const std::filesystem::path& second, std::uint64_t process, std::uint64_t n) {
  return numbered_path(second, process, n, ".exchange");
}

std::optional<std::uint64_t> exchange_aside_writer(const std::filesystem::path& entry,
                                                   const std::filesystem::path& second) {
  return numbered_writer(entry, second, ".exchange");
}

}  // namespace quillbeat::os
