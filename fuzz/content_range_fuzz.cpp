// read_content_range on any text: what it accepts is a range inside its body, and written back in the
// exact form it reads as the same range.
#include "core/net/content_range.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto range = quillbeat::read_content_range(text);
  if (!range) return 0;
  if (range->first > range->last || range->last >= range->total) std::abort();
  const std::string again =
      "bytes " + std::to_string(range->first) + "-" + std::to_string(range->last) + "/" + std::to_string(range->total);
  if (quillbeat::read_content_range(again) != range) std::abort();
  return 0;
}
