// A Windows installer's own name and version, read from the Property table of the package with
// Debian's libmsi. The reading of the file, outside input, runs in a child process (this program's
// installer-properties command) with limits on processor time and memory, so a hostile file can
// neither crash nor stall the check that asks. Safe from many threads.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace quillbeat::sign {

// The most of a property value that is kept; the rest is cut.
inline constexpr std::size_t kPropertyValueLimit = 1024;

struct InstallerProperties {
  bool is_installer = false;  // false: the file is no Windows Installer database
  std::optional<std::string> product_name;
  std::optional<std::string> product_version;
};

// Runs `program installer-properties FILE` (`program` being this very tool) and reads its answer.
// The message, when the child failed or answered nonsense, is run_program's or "its answer could not
// be read".
[[nodiscard]] std::expected<InstallerProperties, std::string> read_installer_properties(
    const std::filesystem::path& program, const std::filesystem::path& file);

}  // namespace quillbeat::sign
