// check_plain_https on any bytes: an accepted address keeps every promise its callers rely on.
#include "core/trust/signed_envelope.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view address(reinterpret_cast<const char*>(data), size);
  const auto result = quillbeat::check_plain_https(address);
  if (!result) {
    // A refusal has one fixed sentence, so any other error text ends the run.
    if (result.error() != quillbeat::kNotPlainHttpsMessage) std::abort();
    return 0;
  }
  const std::string_view host = quillbeat::address_host(address);
  const bool kept = address.size() >= 8 && address.size() <= 4096 && address.starts_with("https://") &&
                    address.find_first_of("?#@ \\", 8) == std::string_view::npos && !host.empty() &&
                    host.front() != ':' && host.front() != '.' && host.find('/') == std::string_view::npos &&
                    host.data() == address.data() + 8;
  if (!kept) std::abort();
  return 0;
}
