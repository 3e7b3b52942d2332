// Turning bytes from outside (program output, file names) into valid UTF-8 text for the page.
// Pure; safe from any number of threads.
#pragma once

#include <string>
#include <string_view>

namespace quillbeat {

// The bytes with every invalid UTF-8 sequence (stray continuation bytes, overlong forms, surrogates,
// values above U+10FFFF, cut-off sequences) replaced by U+FFFD, one per maximal invalid subpart.
[[nodiscard]] std::string to_valid_utf8(std::string_view bytes);

}  // namespace quillbeat
