#include "core/net/fetch_sentences.h"

#include <array>
#include <cstdio>

namespace quillbeat::fetch_sentences {
namespace {

constexpr std::size_t kMaxHostInMessage = 255;

}  // namespace

std::string answered_with(std::int64_t status) { return "it answered with status " + std::to_string(status); }

bool names_a_status(std::string_view message) {
  constexpr std::string_view kStart = "Could not fetch from ";
  constexpr std::string_view kReason = ": it answered with status ";
  if (!message.starts_with(kStart) || !message.ends_with(".")) return false;
  const std::size_t reason = message.rfind(kReason);
  if (reason == std::string_view::npos) return false;
  const std::string_view status = message.substr(reason + kReason.size(), message.size() - 1 - reason - kReason.size());
  return !status.empty() && status.find_first_not_of("0123456789") == std::string_view::npos;
}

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
