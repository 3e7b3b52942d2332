/*
 * Keeps stopped downloads on disk as pairs of files with one base name, and decides which pairs
 * can still be resumed. The folder is the only state: kept_partial reads a pair, keep_validator
 * replaces its validator and remove_partial drops both. A part is worth something only with its
 * validator, so kept_partial offers both or neither. The two clearing functions sweep the whole
 * folder, one by age and kind, the other by package name. Failed removals are not reported, so
 * callers cannot count on a file being gone.
 */
#include "core/install/partials.h"

#include "core/install/install_leftovers.h"
#include "core/net/fetch.h"
#include "core/os/os.h"

#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace quillbeat {
namespace {

constexpr std::string_view kPartSuffix = ".part";
constexpr std::string_view kValidatorSuffix = ".validator";

// The folder's entries; none when it cannot be listed.
std::vector<std::filesystem::directory_entry> entries_of(const std::filesystem::path& folder) {
  // Gathered in full before anything is removed, since the callers delete from this same folder. A
  // missing folder gives an empty list; an error halfway gives the entries read so far.
  std::vector<std::filesystem::directory_entry> entries;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(*it);
  }
  return entries;
}

// The SHA-256 a partial's file name carries, or "" for a name of no partial.
std::string named_package(const std::string& name) {
  // "abc.part" and "abc.validator" both give "abc", which ties the two files to one package. What
  // is left is not checked to be a SHA-256.
  for (const std::string_view suffix : {kPartSuffix, kValidatorSuffix}) {
    if (name.ends_with(suffix)) return name.substr(0, name.size() - suffix.size());
  }
  return {};
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code error;
  // Removes a link itself, not what it points to, and a folder with its contents. A path that does
  // not exist is no error.
  std::filesystem::remove_all(path, error);
}

}  // namespace

std::filesystem::path partials_root(const std::filesystem::path& data_directory) { return data_directory / "partials"; }

PartialFiles partial_files(const std::filesystem::path& data_directory, std::string_view sha256) {
  const std::filesystem::path root = partials_root(data_directory);
  const std::string name(sha256);
  return {root / (name + std::string(kPartSuffix)), root / (name + std::string(kValidatorSuffix))};
}

KeptPartial kept_partial(const PartialFiles& files, std::uint64_t size) {
  std::error_code error;
  const auto part = std::filesystem::symlink_status(files.part, error);
  // A validator without its part describes no bytes, so it goes too.
  if (error || part.type() == std::filesystem::file_type::not_found) {
    remove_quietly(files.validator);
    return {};
  }
  const auto validator_kind = std::filesystem::symlink_status(files.validator, error);
  // A part that is not a regular file counts as one byte too long, so the check below drops it:
  // for a size of 1000 it becomes 1001. A successful file_size also clears the error a missing
  // validator may have set; its kind still tells that it is missing.
  const std::uint64_t bytes =
      part.type() == std::filesystem::file_type::regular ? std::filesystem::file_size(files.part, error) : size + 1;
  std::string validator;
  if (!error && validator_kind.type() == std::filesystem::file_type::regular) {
    std::ifstream in(files.validator, std::ios::binary);
    // One byte more than the limit, so that an overlong file reaches plain_validator still
    // overlong, not cut to a length that fits.
    std::string text(Fetcher::kMaxHeaderValue + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (plain_validator(text)) validator = std::move(text);
  }
  // A part of exactly the signed size passes and is offered whole.
  if (error || bytes > size || validator.empty()) {
    remove_partial(files);
    return {};
  }
  return {bytes, validator};
}

bool keep_validator(const PartialFiles& files, std::string_view validator) {
  // The old validator goes first, so that a refused new one does not leave it describing other
  // bytes.
  remove_quietly(files.validator);
  if (!plain_validator(validator)) return true;
  auto file = os::create_exclusive_file(files.validator);
  // Closing counts as part of the write, as a failure may show only then.
  return file && file->write(validator) && file->close();
}

void remove_partial(const PartialFiles& files) {
  // If the process ends between the two removals, the validator left alone is dropped by
  // kept_partial.
  remove_quietly(files.part);
  remove_quietly(files.validator);
}

void clear_old_partials(const std::filesystem::path& data_directory, std::filesystem::file_time_type now) {
  if (!is_own_data_directory(data_directory)) return;
  for (const auto& entry : entries_of(partials_root(data_directory))) {
    std::error_code error;
    const auto kind = entry.symlink_status(error).type();
    const auto written = entry.last_write_time(error);
    const std::string name = entry.path().filename().string();
    // Looks at the disk, not the list, so a validator removed earlier in this loop counts as
    // missing. A validator without its part is not caught here and goes by age.
    const bool lonely_part =
        name.ends_with(kPartSuffix) &&
        !std::filesystem::exists(partial_files(data_directory, named_package(name)).validator, error);
    // Exactly 168 hours old still stays.
    if (error || kind != std::filesystem::file_type::regular || now - written > kPartialLifetime || lonely_part) {
      remove_quietly(entry.path());
    }
  }
}

void clear_unnamed_partials(const std::filesystem::path& data_directory, const std::set<std::string>& named,
                            std::filesystem::file_time_type now) {
  if (!is_own_data_directory(data_directory)) return;
  for (const auto& entry : entries_of(partials_root(data_directory))) {
    // Checked before the time, so a named package's files stay whatever their age. A stray file
    // with neither suffix gives "", which is no SHA-256, and so counts as unnamed.
    if (named.contains(named_package(entry.path().filename().string()))) continue;
    std::error_code error;
    const auto written = entry.last_write_time(error);
    if (error || now - written > kPartialQuiet) remove_quietly(entry.path());
  }
}

}  // namespace quillbeat
