// The native build's page files: each packed as one whole Brotli stream by quillbeat-pack-ui.
#include "lib/host/page_server.h"

#include <brotli/decode.h>

#include <cstdint>
#include <memory>

namespace quillbeat {

// The decoder sits in a unique_ptr, so each return below also destroys it.
std::expected<std::string, std::string> unpack(const PageFile& file) {
  const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  const auto damaged = std::unexpected("The page file " + std::string(file.path) + " is damaged.");
  if (!decoder) return damaged;

  std::string bytes;
  std::size_t available_in = file.packed.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(file.packed.data());
  std::uint8_t chunk[16384];
  for (;;) {
    std::size_t available_out = sizeof chunk;
    std::uint8_t* next_out = chunk;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    bytes.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
    // Checked after each chunk, so a small file that unpacks to something huge is stopped at most
    // 16384 bytes past the limit.
    if (bytes.size() > kMaxPageFileBytes) return damaged;
    // The stream must end where the packed bytes end: success with input left over falls through
    // to the refusal.
    if (result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0) return bytes;
    // All input was given at once, so a request for more means a stream cut short.
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return damaged;
  }
}

}  // namespace quillbeat
