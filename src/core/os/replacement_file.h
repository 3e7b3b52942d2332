// The names of the new files a whole-file replacement writes beside its target, written once for
// every platform: ".{name}.{process}.{n}.tmp", where {process} is the writer's process number, so that
// a later writer can tell which ones were abandoned by a process that has ended; and in the same form
// ".{name}.{process}.{n}.exchange", the name an exchange in several renames sets an entry aside under.
// Pure; safe from any number of threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quillbeat::os {

// The new file beside `target` for the writer `process`'s `n`th attempt.
[[nodiscard]] std::filesystem::path replacement_path(const std::filesystem::path& target, std::uint64_t process,
                                                     std::uint64_t n);

// The writer's process number when `file`'s name is one replacement_path gives for `target` (any
// folder, any attempt number): ".{target's name}." then a decimal number, a dot, and a name ending in
// ".tmp". Nothing for any other name, a number of no digits, or one too big to be a process number.
[[nodiscard]] std::optional<std::uint64_t> replacement_writer(const std::filesystem::path& file,
                                                              const std::filesystem::path& target);

// The name beside `second` under which the exchanger `process`'s `n`th exchange sets it aside.
[[nodiscard]] std::filesystem::path exchange_aside_path(const std::filesystem::path& second, std::uint64_t process,
                                                        std::uint64_t n);

// The exchanger's process number when `entry`'s name is one exchange_aside_path gives for `second`,
// read as replacement_writer reads its names (ending in ".exchange" instead of ".tmp").
[[nodiscard]] std::optional<std::uint64_t> exchange_aside_writer(const std::filesystem::path& entry,
                                                                 const std::filesystem::path& second);

}  // namespace quillbeat::os
