// Text from outside (back-end messages, tool ids and names, the person's own arguments) made safe to
// write to a terminal, and its width there. Pure: safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillbeat {

// `bytes` as valid UTF-8 (bad sequences as U+FFFD) with every control character (U+0000 to U+001F,
// U+007F to U+009F) written as "?", so that it can neither move the cursor nor change the terminal.
[[nodiscard]] std::string to_display(std::string_view bytes);

// The number of characters (code points) of valid UTF-8 `text`: its width in columns for the
// alphabetic scripts a tool's name and version use.
[[nodiscard]] std::size_t display_width(std::string_view text);

}  // namespace quillbeat
