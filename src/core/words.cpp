/*
 * Turns enum values into their fixed words and back. The enum's type picks the word table through
 * the words_of overloads, so "system" can stand among both the install locations and the themes
 * without a clash. to_word takes the value as a position in the table; from_word searches the same
 * table and turns the position back into a value, so one list serves both directions.
 */
#include "core/words.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

namespace quillbeat {
namespace {

// Each set's words in the order of its enum, so a value's word is found by its position.
constexpr std::array<std::string_view, 2> kChannelWords = {"stable", "early"};
constexpr std::array<std::string_view, 2> kInstallLocationWords = {"system", "user"};
constexpr std::array<std::string_view, 3> kThemeWords = {"system", "light", "dark"};
// The stated size must match the words: with too few the array still compiles and ends in empty
// ones.
constexpr std::array<std::string_view, 5> kToolStatusWords = {"not_installed", "up_to_date", "update_available",
                                                              "newer_installed", "unavailable"};
constexpr std::array<std::string_view, 4> kInstallOutcomeWords = {"installed", "updated", "already_installed",
                                                                  "failed"};

// The words of the set a value belongs to; the value itself only chooses the overload.
std::span<const std::string_view> words_of(Channel) { return kChannelWords; }
std::span<const std::string_view> words_of(InstallLocation) { return kInstallLocationWords; }
std::span<const std::string_view> words_of(Theme) { return kThemeWords; }
std::span<const std::string_view> words_of(ToolStatus) { return kToolStatusWords; }
std::span<const std::string_view> words_of(InstallOutcome) { return kInstallOutcomeWords; }

template <typename Set>
std::string_view word_of(Set value) {
  // The index is not range-checked, so value must have a word in its table; Theme value 1 gives
  // "light".
  return words_of(value)[static_cast<std::size_t>(value)];
}

}  // namespace

std::string_view to_word(Channel value) { return word_of(value); }
std::string_view to_word(InstallLocation value) { return word_of(value); }
std::string_view to_word(Theme value) { return word_of(value); }
std::string_view to_word(ToolStatus value) { return word_of(value); }
std::string_view to_word(InstallOutcome value) { return word_of(value); }

template <typename Set>
std::optional<Set> from_word(std::string_view word) {
  const std::span<const std::string_view> words = words_of(Set{});
  const auto found = std::ranges::find(words, word);
  // The match is exact, case included: "dark" is found at position 2, "Dark" gives nothing.
  if (found == words.end()) return std::nullopt;
  return static_cast<Set>(found - words.begin());
}

// The template's body is in this file, so a set needs its line here before other files can link to
// from_word for it.
template std::optional<Channel> from_word<Channel>(std::string_view);
template std::optional<InstallLocation> from_word<InstallLocation>(std::string_view);
template std::optional<Theme> from_word<Theme>(std::string_view);
template std::optional<ToolStatus> from_word<ToolStatus>(std::string_view);
template std::optional<InstallOutcome> from_word<InstallOutcome>(std::string_view);

}  // namespace quillbeat
