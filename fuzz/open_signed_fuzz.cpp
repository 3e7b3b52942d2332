// Fetched bytes through open_signed, with a fixed key (the seeds are envelopes it signed), or, when the
// input begins with "#", with the next 44 bytes as the key text. An accepted payload is the one the
// reader finds in the body, and whatever the reader accepts survives the canonical writer unchanged.
#include "core/text/json.h"
#include "core/trust/signed_envelope.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

constexpr std::string_view kFixedKey = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
constexpr std::size_t kKeyTextSize = 44;

void check_canonical_is_stable(std::string_view text) {
  const auto value = quillbeat::parse_json_strict(text);
  if (!value) return;
  const std::string canonical = quillbeat::canonical_json(*value);
  const auto again = quillbeat::parse_json_strict(canonical);
  if (!again || quillbeat::canonical_json(*again) != canonical) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view body = input;
  std::string_view key = kFixedKey;
  if (input.starts_with('#') && input.size() > kKeyTextSize) {
    key = input.substr(1, kKeyTextSize);
    body = input.substr(1 + kKeyTextSize);
  }
  if (const auto payload = quillbeat::open_signed(body, key)) {
    const auto envelope = quillbeat::parse_json_strict(body);
    if (!envelope || envelope->at("payload") != *payload) std::abort();
  }
  check_canonical_is_stable(body);
  return 0;
}
