// The page files, the bridge script and the application icon, packed into the program at build time
// by quillbeat-pack-ui (tools/pack_ui) into a generated source. Nothing here reads the disk. Safe from
// any thread.
#pragma once

#include "lib/host/page_server.h"

#include <span>
#include <string_view>

namespace quillbeat {

// The files of ui/, each under "/" and its path, Brotli-compressed, with its content type.
[[nodiscard]] std::span<const PageFile> packed_page_files();

// bridge.js as it is: the host runs it in the page; it is not one of the page's files.
[[nodiscard]] std::string_view packed_bridge_script();

// The application icon as PNG, one per size drawn (128 and 256 pixels square).
[[nodiscard]] std::span<const std::string_view> packed_icons();

}  // namespace quillbeat
