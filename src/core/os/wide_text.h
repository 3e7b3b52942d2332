// UTF-8 text and the UTF-16 text Windows' own calls take, turned into each other. Windows only: the
// Windows files of the program use it (the platform layer, the WinHTTP fetcher, the WebView2 host).
// Bytes that are not valid UTF-8 (or unpaired surrogates) come out as U+FFFD. Pure.
#pragma once

#include <string>
#include <string_view>

namespace quillbeat::os {

[[nodiscard]] std::wstring wide(std::string_view text);
[[nodiscard]] std::string narrow(std::wstring_view text);

}  // namespace quillbeat::os
