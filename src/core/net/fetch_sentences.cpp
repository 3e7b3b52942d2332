#include "core/net/fetch_sentences.h"

#include <array>
#include <cstdio>

namespace quillbeat::fetch_sentences {
namespace {

constexpr std::size_t kMaxHostInMessage = 255;

}  // namespace

std::string answered_with(std::int64_t status) { return "it answered with status " + std::to_string(status); }

std::string redirected_more_than(std::int64_t most) {
  return "it redirected more than " + std::to_string(most) + " times";
}

std::string host_for_message(std::string_view host) {
  std::string shown;
  for (const char c : host) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7f) {
      shown += c;
    } else {
      std::array<char, 4> encoded{};
      std::snprintf(encoded.data(), encoded.size(), "%%%02X", byte);
      shown += encoded.data();
    }
    if (shown.size() > kMaxHostInMessage) return shown.substr(0, kMaxHostInMessage) + "...";
  }
  return shown;
}

std::string reach_failure(std::string_view host, std::string_view reason) {
  return "Could not reach " + std::string(host) + ": " + std::string(reason) + ".";
}

std::string fetch_failure(std::string_view host, std::string_view reason) {
  return "Could not fetch from " + std::string(host) + ": " + std::string(reason) + ".";
}

}  // namespace quillbeat::fetch_sentences
