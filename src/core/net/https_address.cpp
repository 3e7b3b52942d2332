#include "core/net/https_address.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <string>

namespace quillbeat {
namespace {

std::string lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

bool scheme_character(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

bool host_character(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x80 && (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == ':' || c == '%');
}

}  // namespace

std::optional<HttpsAddress> parse_https(std::string_view text) {
  if (text.size() > kMaxAddressBytes) return std::nullopt;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return std::nullopt;
  }
  constexpr std::string_view scheme = "https://";
  if (text.size() < scheme.size() || lower(text.substr(0, scheme.size())) != scheme) return std::nullopt;
  const std::string_view rest = text.substr(scheme.size());
  const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  const std::string_view authority = rest.substr(0, authority_end);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  HttpsAddress address;
  std::string_view port_text;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    address.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return std::nullopt;
      port_text = after.substr(1);
    }
  } else {
    const std::size_t colon = authority.find(':');
    address.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  }
  if (address.host.empty() || !std::all_of(address.host.begin(), address.host.end(), host_character)) {
    return std::nullopt;
  }
  if (!port_text.empty()) {
    if (port_text.size() > 5 ||
        !std::all_of(port_text.begin(), port_text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    const int port = std::stoi(std::string(port_text));
    if (port < 1 || port > 65535) return std::nullopt;
    address.port = static_cast<std::uint16_t>(port);
  }
  std::string_view path = rest.substr(authority_end);
  path = path.substr(0, std::min(path.find('#'), path.size()));
  if (path.empty() || path.front() != '/') address.path = "/";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      std::array<char, 4> encoded{};
      std::snprintf(encoded.data(), encoded.size(), "%%%02X", byte);
      address.path += encoded.data();
    } else {
      address.path += c;
    }
  }
  address.text = std::string(text);
  return address;
}

std::string resolve_location(const HttpsAddress& from, std::string_view location) {
  const std::size_t scheme_end = location.find(':');
  const std::size_t first_delimiter = location.find_first_of("/?#");
  if (scheme_end != std::string_view::npos && scheme_end > 0 && scheme_end < first_delimiter &&
      std::all_of(location.begin(), location.begin() + static_cast<std::ptrdiff_t>(scheme_end), scheme_character)) {
    return std::string(location);
  }
  if (location.starts_with("//")) return "https:" + std::string(location);
  const std::string_view text = from.text;
  const std::string origin(text.substr(0, text.find_first_of("/?#", std::string_view("https://").size())));
  if (location.starts_with('/')) return origin + std::string(location);
  const std::string path = from.path.substr(0, from.path.find('?'));
  if (location.starts_with('?')) return origin + path + std::string(location);
  return origin + path.substr(0, path.rfind('/') + 1) + std::string(location);
}

bool proxy_skipped(std::string_view host, std::string_view no_proxy) {
  const std::string name = lower(host);
  std::size_t start = 0;
  while (start < no_proxy.size()) {
    const std::size_t end = std::min(no_proxy.find_first_of(", ", start), no_proxy.size());
    std::string entry = lower(no_proxy.substr(start, end - start));
    start = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.starts_with('.')) entry.erase(0, 1);
    if (name == entry) return true;
    if (name.size() > entry.size() && name.ends_with(entry) && name[name.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

bool has_user_part(std::string_view location) {
  const std::size_t first = location.find_first_not_of(" \t");
  if (first == std::string_view::npos) return false;
  location.remove_prefix(first);
  std::size_t authority = std::string_view::npos;
  const std::size_t colon = location.find(':');
  const std::size_t delimiter = location.find_first_of("/?#\\");
  if (location.starts_with("//")) {
    authority = 2;
  } else if (colon != std::string_view::npos && colon > 0 && colon < delimiter &&
             std::all_of(location.begin(), location.begin() + static_cast<std::ptrdiff_t>(colon), scheme_character)) {
    // Whatever slashes follow the scheme, as lenient readers of addresses take them.
    authority = location.find_first_not_of("/\\", colon + 1);
  }
  if (authority == std::string_view::npos) return false;
  const std::string_view rest = location.substr(authority);
  return rest.substr(0, rest.find_first_of("/?#\\")).find('@') != std::string_view::npos;
}

}  // namespace quillbeat
