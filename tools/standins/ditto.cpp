// A stand-in for macOS's copying tool, for machines without it (tests and the demo).
//   ditto SRC DST
//       SRC must be a folder (not a link to one). Copies everything in SRC into DST, creating DST
//       when missing and merging into it when it exists, as ditto does: folders, files with their
//       modes, links as links (never followed). DST gets SRC's mode. Exit 0.
//       Any failure: one line "ditto: {path}: {reason}" on standard error, exit 1; what was copied
//       so far stays.
//   Any other arguments: a usage line on standard error, exit 64.
// With QUILLBEAT_DITTO_PAUSE_MS=N in the environment it waits N milliseconds before each file it
// copies, so that a test can stop an install in the middle of the copy.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>

namespace {

namespace fs = std::filesystem;

std::chrono::milliseconds pause_per_file() {
  const char* text = std::getenv("QUILLBEAT_DITTO_PAUSE_MS");
  if (text == nullptr) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(std::strtol(text, nullptr, 10));
}

int fail(const fs::path& path, const std::error_code& error) {
  std::cerr << "ditto: " << path.string() << ": " << error.message() << "\n";
  return 1;
}

// Copies one entry (not its contents when it is a folder) from `from` to `to`.
std::error_code copy_entry(const fs::path& from, const fs::path& to, fs::file_type type,
                           std::chrono::milliseconds pause) {
  std::error_code error;
  switch (type) {
    case fs::file_type::directory:
      if (!fs::is_directory(fs::symlink_status(to, error))) fs::create_directory(to, from, error);
      return error;
    case fs::file_type::symlink:
      fs::copy_symlink(from, to, error);
      return error;
    case fs::file_type::regular:
      std::this_thread::sleep_for(pause);
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
      return error;
    default:
      return std::make_error_code(std::errc::not_supported);
  }
}

int copy_folder(const fs::path& source, const fs::path& destination) {
  std::error_code error;
  const fs::file_status source_status = fs::symlink_status(source, error);
  if (!fs::is_directory(source_status)) return fail(source, std::make_error_code(std::errc::not_a_directory));
  if (!fs::is_directory(fs::symlink_status(destination, error))) {
    if (!fs::create_directory(destination, error) && error) return fail(destination, error);
  }
  const std::chrono::milliseconds pause = pause_per_file();
  fs::recursive_directory_iterator item(source, fs::directory_options::none, error);
  if (error) return fail(source, error);
  while (item != fs::recursive_directory_iterator()) {
    const fs::path target = destination / item->path().lexically_relative(source);
    const fs::file_type type = item->symlink_status(error).type();
    if (error) return fail(item->path(), error);
    if (const std::error_code copied = copy_entry(item->path(), target, type, pause); copied)
      return fail(target, copied);
    item.increment(error);
    if (error) return fail(source, error);
  }
  fs::permissions(destination, source_status.permissions(), error);
  if (error) return fail(destination, error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ditto SOURCE_FOLDER DESTINATION_FOLDER\n";
    return 64;
  }
  return copy_folder(argv[1], argv[2]);
}
