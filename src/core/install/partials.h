// Downloads that stopped before their end, kept so that the next download of the same package asks
// only for the rest: under "{data}/partials", "{sha256}.part" holds the bytes that arrived and
// "{sha256}.validator" the validator the server gave for them (its ETag, else its Last-Modified), the
// SHA-256 being the package's signed one. A part is never longer than its package's signed size, and
// is dropped once it was used up, refused by its checksum, a week old, named by no signed row, or
// without a validator to resume it by.
// One install of a bundle folder at a time (install_leftovers.h's lock) uses a given part; the
// clearing functions may run beside installs and only remove what is unused or stale.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace quillbeat {

// Partials older than this are removed when a program starts.
inline constexpr std::chrono::hours kPartialLifetime{24 * 7};

// "{data_directory}/partials".
[[nodiscard]] std::filesystem::path partials_root(const std::filesystem::path& data_directory);

// One package's part and validator files.
struct PartialFiles {
  std::filesystem::path part;
  std::filesystem::path validator;
};

// The files of the package whose signed SHA-256 is `sha256` (64 lower-case hexadecimal characters).
[[nodiscard]] PartialFiles partial_files(const std::filesystem::path& data_directory, std::string_view sha256);

// What a kept part offers a download of `size` bytes: how many bytes it holds and their validator.
// A part that is no regular file or longer than `size`, or whose validator is missing or not
// plain_validator (fetch.h), is removed with its validator, and offers nothing (0 and "").
struct KeptPartial {
  std::uint64_t bytes = 0;
  std::string validator;
};
[[nodiscard]] KeptPartial kept_partial(const PartialFiles& files, std::uint64_t size);

// Stores `validator` beside the part (replacing the one there), or removes it when it is not
// plain_validator; false when it cannot be written.
[[nodiscard]] bool keep_validator(const PartialFiles& files, std::string_view validator);

// Removes the part and its validator; what cannot be removed goes with a later clearing.
void remove_partial(const PartialFiles& files);

// Removes every entry of the partials folder last written longer than kPartialLifetime before `now`,
// anything in it that is not a regular file, and a part without its validator (killed before it was
// answered, or its validator lost: nothing can resume it). Does nothing unless is_own_data_directory.
void clear_old_partials(const std::filesystem::path& data_directory, std::filesystem::file_time_type now);

// A partial being downloaded is written to at least this often (the download's low-speed abort ends a
// quieter one within a minute), so one left alone this long is no download's under way.
inline constexpr std::chrono::minutes kPartialQuiet{10};

// Removes the partials of every package whose SHA-256 is not in `named` (the packages the signed rows
// name now), once they have not been written for kPartialQuiet before `now`: another install, of
// another channel's list, may be downloading one. Does nothing unless is_own_data_directory.
void clear_unnamed_partials(const std::filesystem::path& data_directory, const std::set<std::string>& named,
                            std::filesystem::file_time_type now);

}  // namespace quillbeat
