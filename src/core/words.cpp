#include "core/words.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace quillbeat {
namespace {

// Each set's words in the order of its enum, so a value's word is found by its position.
constexpr std::array<std::string_view, 2> kChannelWords = {"stable", "early"};
constexpr std::array<std::string_view, 2> kInstallLocationWords = {"system", "user"};
constexpr std::array<std::string_view, 3> kThemeWords = {"system", "light", "dark"};
constexpr std::array<std::string_view, 5> kToolStatusWords = {"not_installed", "up_to_date", "update_available",
                                                              "newer_installed", "unavailable"};
constexpr std::array<std::string_view, 4> kInstallOutcomeWords = {"installed", "updated", "already_installed",
                                                                  "failed"};

template <typename Set, std::size_t N>
std::string_view word_of(Set value, const std::array<std::string_view, N>& words) {
  return words.at(static_cast<std::size_t>(value));
}

template <typename Set, std::size_t N>
std::optional<Set> value_of(std::string_view word, const std::array<std::string_view, N>& words) {
  const auto found = std::ranges::find(words, word);
  if (found == words.end()) return std::nullopt;
  return static_cast<Set>(found - words.begin());
}

}  // namespace

std::string_view to_word(Channel value) { return word_of(value, kChannelWords); }
std::string_view to_word(InstallLocation value) { return word_of(value, kInstallLocationWords); }
std::string_view to_word(Theme value) { return word_of(value, kThemeWords); }
std::string_view to_word(ToolStatus value) { return word_of(value, kToolStatusWords); }
std::string_view to_word(InstallOutcome value) { return word_of(value, kInstallOutcomeWords); }

template <>
std::optional<Channel> from_word<Channel>(std::string_view word) {
  return value_of<Channel>(word, kChannelWords);
}
template <>
std::optional<InstallLocation> from_word<InstallLocation>(std::string_view word) {
  return value_of<InstallLocation>(word, kInstallLocationWords);
}
template <>
std::optional<Theme> from_word<Theme>(std::string_view word) {
  return value_of<Theme>(word, kThemeWords);
}
template <>
std::optional<ToolStatus> from_word<ToolStatus>(std::string_view word) {
  return value_of<ToolStatus>(word, kToolStatusWords);
}
template <>
std::optional<InstallOutcome> from_word<InstallOutcome>(std::string_view word) {
  return value_of<InstallOutcome>(word, kInstallOutcomeWords);
}

}  // namespace quillbeat
