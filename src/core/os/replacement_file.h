// The names of the new files a whole-file replacement writes beside its target, written once for
// every platform: ".{name}.{process}.{n}.tmp", where {process} is the writer's process number, so that
// a later writer can tell which ones were abandoned by a process that has ended. Pure; safe from any
// number of threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quillbeat {

// The new file beside `target` for the writer `process`'s `n`th attempt.
[[nodiscard]] std::filesystem::path replacement_path(const std::filesystem::path& target, std::uint64_t process,
                                                     std::uint64_t n);

// The writer's process number when `file`'s name is one replacement_path gives for `target` (any
// folder, any attempt number): ".{target's name}." then a decimal number, a dot, and a name ending in
// ".tmp". Nothing for any other name, a number of no digits, or one too big to be a process number.
[[nodiscard]] std::optional<std::uint64_t> replacement_writer(const std::filesystem::path& file,
                                                              const std::filesystem::path& target);

}  // namespace quillbeat
