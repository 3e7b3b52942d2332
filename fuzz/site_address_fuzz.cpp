// Feeds arbitrary bytes to the site check. An accepted address must be a plain https address without
// a NUL byte whose lowered host is a listed site or ends with "." and one.
#include "core/build_config.h"
#include "core/trust/signed_envelope.h"
#include "lib/commands/links.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool on_a_site(std::string_view address) {
  std::string host(quillbeat::address_host(address));
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view site : quillbeat::build::kSites) {
    if (host == site || host.ends_with("." + std::string(site))) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view address(reinterpret_cast<const char*>(data), size);
  const auto checked = quillbeat::check_site_address(address);
  const bool plain = quillbeat::check_plain_https(address).has_value() && address.find('\0') == address.npos;
  if (checked.has_value() != (plain && on_a_site(address))) std::abort();
  if (!checked && checked.error() != (plain ? quillbeat::kNotOurSiteMessage : quillbeat::kNotPlainAddressMessage)) {
    std::abort();
  }
  return 0;
}
