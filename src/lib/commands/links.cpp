#include "lib/commands/links.h"

#include "core/build_config.h"
#include "core/os/os.h"
#include "core/text/ascii.h"
#include "core/trust/signed_envelope.h"

#include <string>

namespace quillbeat {
namespace {

bool host_is_site(std::string_view host, std::string_view site) {
  if (host == site) return true;
  return host.size() > site.size() && host.ends_with(site) && host[host.size() - site.size() - 1] == '.';
}

}  // namespace

std::expected<void, std::string> check_site_address(std::string_view address, std::span<const std::string_view> sites) {
  // A NUL byte cannot travel in a program argument: the opener would receive a shorter address than
  // the one whose host was checked.
  if (!check_plain_https(address) || address.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string(kNotPlainAddressMessage));
  }
  const std::string host = ascii_lower(address_host(address));
  for (std::string_view site : sites) {
    if (host_is_site(host, site)) return {};
  }
  return std::unexpected(std::string(kNotOurSiteMessage));
}

std::expected<void, std::string> check_site_address(std::string_view address) {
  return check_site_address(address, build::kSites);
}

std::expected<void, std::string> open_link(std::string_view address) {
  if (auto checked = check_site_address(address); !checked) return checked;
  return os::start_and_let_go(std::string(os::address_opener()), {std::string(address)});
}

}  // namespace quillbeat
