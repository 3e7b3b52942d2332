/*
 * Filters text byte by byte for a terminal and counts its characters, both relying on how UTF-8
 * marks lead and continuation bytes.
 */
#include "app/terminal_text.h"

#include "core/text/utf8.h"

namespace quillbeat {

std::string to_display(std::string_view bytes) {
  // Repairing first means a 0xC2 met below is always a lead byte with its continuation after it.
  const std::string valid = to_valid_utf8(bytes);
  std::string shown;
  shown.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto byte = static_cast<unsigned char>(valid[i]);
    if (byte < 0x20 || byte == 0x7f) {
      shown += '?';
    } else if (byte == 0xc2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9f) {
      // U+0080 to U+009F, the C1 controls, are 0xC2 followed by 0x80 to 0x9F.
      shown += '?';
      // Skips the second byte, so the pair gives one "?".
      ++i;
    } else {
      shown += valid[i];
    }
  }
  return shown;
}

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (const char byte : text) {
    if ((static_cast<unsigned char>(byte) & 0xc0) != 0x80) ++width;
  }
  return width;
}

}  // namespace quillbeat
