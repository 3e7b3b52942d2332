// decode_base64_strict on any text: each accepted text is exactly what the encoder writes for its bytes,
// and any bytes survive encoding and strict decoding.
#include "core/text/base64.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto bytes = quillbeat::decode_base64_strict(text)) {
    if (quillbeat::encode_base64(*bytes) != text) std::abort();
  }
  const std::span<const std::uint8_t> input(data, size);
  if (size > 0) {
    const auto back = quillbeat::decode_base64_strict(quillbeat::encode_base64(input));
    if (!back || !std::equal(back->begin(), back->end(), input.begin(), input.end())) std::abort();
  }
  return 0;
}
