// The page files and the application icon, packed into the program at build time by
// quillbeat-pack-ui (tools/pack_ui), and the unpacking of one page file. Nothing here reads the disk.
// Safe from any thread.
#pragma once

#include "lib/host.h"

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quillbeat {

// The files of ui/, each under "/" and its path, Brotli-compressed, with its content type.
[[nodiscard]] std::span<const PageFile> packed_page_files();

// The content-security policy sources of the page's scripts, theme.js then app.js:
// "'sha256-{Base64 of the digest}' 'sha256-…'".
[[nodiscard]] std::string_view packed_script_sources();

// The application icon as PNG, one per size drawn (128 and 256 pixels square).
[[nodiscard]] std::span<const std::string_view> packed_icons();

inline constexpr std::size_t kMaxPageFileBytes = 16 * 1024 * 1024;

// The page file's own bytes, or "The page file {path} is damaged." when its packed bytes are not one
// whole Brotli stream or unpack to more than kMaxPageFileBytes.
[[nodiscard]] std::expected<std::string, std::string> unpack(const PageFile& file);

}  // namespace quillbeat
