// Feeds arbitrary text to the bridge's call decoder as a page (or anything posing as one) could send it:
// a call is read or refused with kUnreadableCall, never anything else, and a call number is whole and
// in range; the answer to a refused call is ASCII JSON that reads back to the same message.
#include "core/text/json.h"
#include "lib/bridge.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto call = quillbeat::decode_call(text);
  if (!call && call.error() != quillbeat::kUnreadableCall) std::abort();
  if (call && call->command.size() > text.size()) std::abort();
  if (const auto number = quillbeat::call_number(text);
      number && (*number < 1 || *number > quillbeat::kMaxCallNumber)) {
    std::abort();
  }
  const std::string answer = quillbeat::encode_answer(
      call ? std::expected<quillbeat::OrderedJson, std::string>(quillbeat::OrderedJson(call->command))
           : std::unexpected(call.error()));
  for (const char c : answer) {
    if (static_cast<unsigned char>(c) >= 0x80) std::abort();
  }
  const auto read_back = quillbeat::parse_json_strict(answer);
  if (!read_back || !read_back->is_object()) std::abort();
  if (call && read_back->at("value") != quillbeat::Json(call->command)) std::abort();
  return 0;
}
